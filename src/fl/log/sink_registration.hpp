// Binds one sink frontend to one logging domain and to the Boost.Log core for as long as it lives.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include <boost/function.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/sinks/basic_sink_frontend.hpp>
#include <boost/shared_ptr.hpp>

#include "zrpal/windows.hpp"

namespace foundation { namespace core { namespace log { namespace internal {

using sink_frontend_ptr = boost::shared_ptr<boost::log::sinks::basic_sink_frontend>;

// What the administrator's sink factories return: the frontend (empty when the platform offers no
// such destination) and the callback that ends the sink's feeding thread (empty when it has none).
struct sink_descriptor {
    sink_frontend_ptr sink;
    std::function<void()> stop;
};

// Makes a sink with `make()` while SIGPIPE is blocked on the calling thread, so that a feeding
// thread started meanwhile starts with it blocked, and returns it with a stop callback that calls
// the sink's stop(). Throws what `make` throws.
template <class Make>
sink_descriptor make_sink_descriptor(Make make)
{
    zrpal::sigpipe_blocker no_sigpipe;
    auto sink = make();
    return {sink, [sink] { sink->stop(); }};
}

// A sink whose feeding thread can be waited for with a bound: this library's asynchronous sinks.
class bounded_feeding {
public:
    // Waits until what was queued before the call has been written, or until `deadline`; returns
    // how many of those records are left (all of them when the feeding loop has ended).
    virtual std::uint64_t flush_until(std::chrono::steady_clock::time_point deadline) = 0;

protected:
    ~bounded_feeding() = default;
};

// Construction installs on the frontend an exception handler that marks the registration failed
// and swallows the exception (the record is lost for that sink only), then adds the sink to the
// core. Destruction is release_until(now + exit_wait_time()), and reports on standard error the
// records left. Movable (the handler follows the registration), not copyable.
class sink_registration {
public:
    using stop_callback = boost::function<void()>;

    sink_registration(sink_frontend_ptr sink, bool persistent, stop_callback stop,
                      boost::shared_ptr<boost::log::core> core);
    ~sink_registration();
    sink_registration(sink_registration&& other) noexcept;
    sink_registration& operator=(sink_registration&& other) noexcept;
    sink_registration(const sink_registration&)            = delete;
    sink_registration& operator=(const sink_registration&) = delete;

    // Removes the sink from the core and writes out what it holds: a bounded_feeding sink is
    // flushed until `deadline`; when nothing is left, the stop callback ends its feeding loop
    // (at once: its queue is empty), else the sink is abandoned (see abandon) as its feeding
    // thread is blocked. Any other sink is flushed, then stopped, without a bound. Returns the
    // records left unwritten; the registration is then empty. Never throws.
    std::uint64_t release_until(std::chrono::steady_clock::time_point deadline) noexcept;

    // Takes the sink out of the core and lets go of it without calling the stop callback and
    // without ever destroying the sink: in a forked child, the sink's feeding thread is the
    // parent's. The registration is then empty. Throws std::bad_alloc with nothing changed.
    void abandon();

    const sink_frontend_ptr& sink() const noexcept { return sink_; }
    bool has_stop_callback() const noexcept { return !stop_.empty(); }
    bool persistent() const noexcept { return persistent_; }
    // True once the sink threw while consuming a record; it stays attached.
    bool failed() const noexcept { return failed_ && failed_->load(std::memory_order_relaxed); }

private:
    void release() noexcept;

    sink_frontend_ptr sink_;
    bool persistent_;
    // Shared with the exception handler, which may run on the sink's feeding thread, so that the
    // handler never refers to a moved-from or destroyed registration.
    boost::shared_ptr<std::atomic<bool>> failed_;
    stop_callback stop_;
    boost::shared_ptr<boost::log::core> core_;
};

// One line on standard error: `count` records were not written. Never throws.
void report_unwritten_records(std::uint64_t count) noexcept;

}}}} // namespace foundation::core::log::internal
