/*
 * Attaches a sink to the core and takes it down again in a fixed order: out of the core, flushed,
 * stopped, then let go of. The destructor and move assignment both go through release(), which
 * sets the deadline for release_until() and reports what it could not write. When the feeding
 * thread cannot be waited for, abandon() keeps the sink alive instead. A non-null sink_ marks a
 * live registration and is reset last, so releasing twice does nothing.
 */
#include "fl/log/sink_registration.hpp"

#include <string>
#include <utility>
#include <vector>

#include <boost/make_shared.hpp>

#include "fl/log/logging_settings.hpp"
#include "fl/log/process_end.hpp"

namespace foundation { namespace core { namespace log { namespace internal {

sink_registration::sink_registration(sink_frontend_ptr sink, bool persistent, stop_callback stop,
                                     boost::shared_ptr<boost::log::core> core)
    : sink_(std::move(sink)), persistent_(persistent), failed_(boost::make_shared<std::atomic<bool>>(false)),
      stop_(std::move(stop)), core_(std::move(core))
{
    boost::shared_ptr<std::atomic<bool>> failed = failed_;
    // Installed before add_sink, so that the first record the sink consumes already finds the
    // handler in place.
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
    // Moving onto itself must be skipped: release() would empty the very registration being moved
    // from. Otherwise the old sink is taken down first, which may block while it is flushed.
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

namespace {

// The sinks let go of without being destroyed: never destroyed, and reachable for leak checkers.
std::vector<sink_frontend_ptr>& abandoned_sinks()
{
    static std::vector<sink_frontend_ptr>* const abandoned = new std::vector<sink_frontend_ptr>;
    return *abandoned;
}

} // namespace

void sink_registration::abandon()
{
    if (!sink_)
        return;
    // The one step whose exception leaves this method, so it comes before any change. The copy
    // also keeps the sink from being destroyed by the reset below.
    abandoned_sinks().push_back(sink_);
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

std::uint64_t sink_registration::release_until(std::chrono::steady_clock::time_point deadline) noexcept
{
    if (!sink_)
        return 0;
    if (is_process_terminating()) {
        // A forked child: the sink's feeding thread is the parent's.
        try {
            abandon();
            return 0;
        } catch (...) {
            // Out of memory: released below, as it always was.
        }
    }
    std::uint64_t left = 0;
    // Removal comes first so that the core queues nothing more behind the flush, which then has a
    // finite amount to write.
    try {
        if (core_)
            core_->remove_sink(sink_);
        // A cast across to an unrelated base: null for a frontend without that interface, which is
        // then flushed with no deadline.
        if (auto* bounded = dynamic_cast<bounded_feeding*>(sink_.get())) {
            left = bounded->flush_until(deadline);
            if (left != 0) {
                // The sink has already been removed; with core_ empty, abandon() does not remove
                // it again.
                core_.reset();
                abandon();
                return left;
            }
        } else {
            sink_->flush();
        }
        if (stop_)
            stop_();
    } catch (...) {
        // A sink that fails while it is taken down is gone all the same.
    }
    // A callback from make_sink_descriptor owns a reference to the sink, so it has to go too
    // before the sink can be destroyed.
    stop_.clear();
    core_.reset();
    sink_.reset();
    return left;
}

void sink_registration::release() noexcept
{
    if (!sink_)
        return;
    const std::uint64_t left = release_until(std::chrono::steady_clock::now() + exit_wait_time());
    if (left != 0)
        report_unwritten_records(left);
}

void report_unwritten_records(std::uint64_t count) noexcept
{
    try {
        report_on_standard_error(
            "foundation::core::log: " + std::to_string(count) +
            " records were not written: a sink's feeding thread did not take them within " +
            std::to_string(exit_wait_time().count()) + " ms");
    } catch (...) {
        // Out of memory for the message.
    }
}

}}}} // namespace foundation::core::log::internal
