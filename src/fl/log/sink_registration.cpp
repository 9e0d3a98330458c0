#include "fl/log/sink_registration.hpp"

#include <utility>
#include <vector>

#include <boost/make_shared.hpp>

namespace foundation { namespace core { namespace log { namespace internal {

sink_registration::sink_registration(sink_frontend_ptr sink, bool persistent, stop_callback stop,
                                     boost::shared_ptr<boost::log::core> core)
    : sink_(std::move(sink)), persistent_(persistent), failed_(boost::make_shared<std::atomic<bool>>(false)),
      stop_(std::move(stop)), core_(std::move(core))
{
    boost::shared_ptr<std::atomic<bool>> failed = failed_;
    sink_->set_exception_handler([failed] { failed->store(true, std::memory_order_relaxed); });
    if (core_)
        core_->add_sink(sink_);
}

sink_registration::~sink_registration()
{
    release();
}

sink_registration::sink_registration(sink_registration&& other) noexcept
    : sink_(std::move(other.sink_)), persistent_(other.persistent_), failed_(std::move(other.failed_)),
      stop_(std::move(other.stop_)), core_(std::move(other.core_))
{
    other.stop_.clear();
}

sink_registration& sink_registration::operator=(sink_registration&& other) noexcept
{
    if (this != &other) {
        release();
        sink_       = std::move(other.sink_);
        persistent_ = other.persistent_;
        failed_     = std::move(other.failed_);
        stop_       = std::move(other.stop_);
        other.stop_.clear();
        core_ = std::move(other.core_);
    }
    return *this;
}

void sink_registration::abandon()
{
    if (!sink_)
        return;
    // Never destroyed, and reachable for leak checkers.
    static std::vector<sink_frontend_ptr>* const abandoned = new std::vector<sink_frontend_ptr>;
    abandoned->push_back(sink_);
    try {
        if (core_)
            core_->remove_sink(sink_);
    } catch (...) {
        // The sink is gone from this registration all the same.
    }
    stop_.clear();
    core_.reset();
    sink_.reset();
}

void sink_registration::release() noexcept
{
    if (!sink_)
        return;
    try {
        if (core_)
            core_->remove_sink(sink_);
        if (stop_)
            stop_();
    } catch (...) {
        // A sink that fails while it is taken down is gone all the same.
    }
    stop_.clear();
    core_.reset();
    sink_.reset();
}

}}}} // namespace foundation::core::log::internal
