// A sink that feeds its records to its backend on a thread of its own, which holds a reference on
// this library while it runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <boost/log/exceptions.hpp>
#include <boost/log/sinks/async_frontend.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/system_error.hpp>
#include <boost/thread/thread.hpp>

#include "fl/except/system_error.hpp"
#include "fl/log/logging_settings.hpp"
#include "fl/log/process_end.hpp"
#include "fl/log/record_queue.hpp"
#include "fl/log/sink_registration.hpp"
#include "zrpal/windows.hpp"

namespace foundation { namespace core { namespace log { namespace internal { namespace windows {

// Any address inside this library, for the module reference of feeding threads.
extern const char this_module_anchor;

// Records are queued (bounded, see record_queue) by the logging threads and formatted and written
// by the feeding thread. Every wait for the feeding thread has a bound: flush() waits at most
// exit_wait_time() (see logging_settings.hpp). The sink lives in a shared pointer made by create(), whose
// deleter never waits for the thread to end: when the last reference goes while the thread runs, the deleter
// ends the feeding loop and the thread destroys the sink. While the process is ending (a forked child) the
// deleter leaves the sink alone. Thread-safe.
template <class Backend>
class asynchronous_sink : public boost::log::sinks::asynchronous_sink<Backend, record_queue>,
                          public bounded_feeding {
    using base_type = boost::log::sinks::asynchronous_sink<Backend, record_queue>;

public:
    // A new sink over `backend` with its feeding thread running. Throws boost::system::system_error
    // when no reference on the library can be taken, and what starting a thread throws.
    static boost::shared_ptr<asynchronous_sink> create(const boost::shared_ptr<Backend>& backend)
    {
        return boost::shared_ptr<asynchronous_sink>(new asynchronous_sink(backend), &sink_deleter);
    }

    // Ends the feeding loop and returns once it has ended, also when it had not started yet.
    // Records still queued stay unwritten. Later calls return at once. Never interrupted.
    void stop()
    {
        boost::this_thread::disable_interruption no_interruption;
        const boost::shared_ptr<control> state = control_;
        std::unique_lock<std::mutex> lock(state->mutex);
        state->stop_wanted = true;
        while (state->loop != loop_state::ended) {
            if (state->loop == loop_state::running) {
                // Boost's stop() returns at once when the loop has not registered yet; ask again.
                lock.unlock();
                base_type::stop();
                lock.lock();
            }
            if (state->loop != loop_state::ended)
                state->changed.wait_for(lock, std::chrono::milliseconds(1));
        }
    }

    // Waits for the feeding thread to write what is queued, at most exit_wait_time(); never feeds
    // on the caller's thread.
    void flush() override { flush_until(std::chrono::steady_clock::now() + exit_wait_time()); }

    std::uint64_t flush_until(std::chrono::steady_clock::time_point deadline) override
    {
        {
            std::lock_guard<std::mutex> lock(control_->mutex);
            if (control_->loop == loop_state::ended || control_->stop_wanted)
                return this->unwritten();
        }
        return this->wait_until_written(deadline);
    }

    ~asynchronous_sink() override = default;

protected:
    // The feeding thread has fed a whole batch: a backend that holds records back (it has
    // hold_records and write_held) writes them now, as one write, before they count as written.
    // A failure goes to the frontend's exception handler, as one in consume would.
    void end_of_batch() override { write_held_records(*backend_, 0); }

private:
    template <class Holding>
    auto write_held_records(Holding& backend, int) -> decltype(backend.write_held())
    {
        try {
            backend.write_held();
        } catch (boost::thread_interrupted&) {
            throw;
        } catch (...) {
            boost::log::aux::shared_lock_guard<typename base_type::mutex_type> lock(this->frontend_mutex());
            if (this->exception_handler().empty())
                throw;
            this->exception_handler()();
        }
    }
    void write_held_records(Backend&, long) {}

    template <class Holding>
    static auto hold_records(Holding& backend, int) -> decltype(backend.hold_records())
    {
        backend.hold_records();
    }
    static void hold_records(Backend&, long) {}

    enum class loop_state { not_started, running, ended };

    // Shared by the sink, its feeding thread and its deleter, so that none of them touches a mutex
    // that another may be destroying.
    struct control {
        std::mutex mutex;
        std::condition_variable changed;
        loop_state loop      = loop_state::not_started;
        bool stop_wanted     = false; // the loop must end (or never start)
        bool stop_requested  = false; // the owner let go while the thread ran: the thread destroys the sink
        bool stopper_done    = false; // the deleter no longer touches the sink
        bool thread_finished = false; // the loop ended and the thread no longer touches the sink
    };

    explicit asynchronous_sink(const boost::shared_ptr<Backend>& backend)
        : base_type(backend, false), control_(boost::make_shared<control>()), backend_(backend.get())
    {
        hold_records(*backend_, 0);
        HMODULE module = nullptr;
        if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, &this_module_anchor, &module))
            except::detail::throw_layer_error(
                GetLastError(),
                "foundation::core::log::internal::windows::asynchronous_sink::get_this_module");
        try {
            boost::thread(&asynchronous_sink::feeding_thread_main, this, control_, module).swap(thread_);
        } catch (...) {
            FreeLibrary(module);
            throw;
        }
    }

    static void feeding_thread_main(asynchronous_sink* sink, boost::shared_ptr<control> state, HMODULE module)
    {
        zrpal::block_sigpipe_on_this_thread();
        bool run_loop;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            run_loop = !state->stop_wanted;
            if (run_loop)
                state->loop = loop_state::running;
        }
        while (run_loop) {
            try {
                sink->run();
                run_loop = false;
            } catch (const boost::log::unexpected_call&) {
                // A flush that came before the loop started feeds on its caller's thread, and the
                // loop cannot enter meanwhile: wait for it to end, then enter, unless stopped.
                std::unique_lock<std::mutex> lock(state->mutex);
                state->changed.wait_for(lock, std::chrono::milliseconds(1));
                run_loop = !state->stop_wanted;
            } catch (...) {
                // A backend error that no handler took ends the loop; the sink writes no more.
                run_loop = false;
            }
        }
        // The end of the loop and what becomes of the sink are decided together, so that a stop
        // that has returned leaves the sink either finished or owned by this thread.
        bool destroy = false;
        {
            std::unique_lock<std::mutex> lock(state->mutex);
            state->loop = loop_state::ended;
            state->changed.notify_all();
            if (state->stop_requested) {
                state->changed.wait(lock, [&] { return state->stopper_done; });
                destroy = true;
            } else {
                state->thread_finished = true;
            }
        }
        if (destroy)
            delete sink;
        // The thread's last act: give the library back and return normally.
        FreeLibrary(module);
    }

    static void sink_deleter(asynchronous_sink* sink) noexcept
    {
        if (is_process_terminating())
            return;
        const boost::shared_ptr<control> state = sink->control_;
        bool thread_destroys                   = false;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            if (sink->thread_.joinable()) {
                sink->thread_.detach();
                if (!state->thread_finished) {
                    state->stop_requested = true;
                    thread_destroys       = true;
                }
            }
        }
        if (!thread_destroys) {
            delete sink;
            return;
        }
        try {
            sink->stop();
        } catch (...) {
            // The loop is asked to end all the same; the thread still owns the sink.
        }
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->stopper_done = true;
        }
        state->changed.notify_all();
    }

    boost::shared_ptr<control> control_;
    Backend* backend_; // the frontend's, fed on the feeding thread only
    boost::thread thread_;
};

}}}}} // namespace foundation::core::log::internal::windows
