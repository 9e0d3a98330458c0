// A function run on a thread of its own in place of a child process, for tests and clients that want
// a child's behaviour without starting a program.
#pragma once

#include <exception>

#include <boost/function.hpp>
#include <boost/optional/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <boost/tuple/tuple.hpp>

#include "fl/export.hpp"
#include "fl/process/context.hpp"

namespace foundation { namespace core { namespace process {

// Runs a function on a worker thread and answers like a process object, with the function's result
// (converted to unsigned int) as the exit status. A function that throws, or an empty function (which
// throws boost::bad_function_call when called), has ended as well: its exception is kept and
// rethrown, the same object, by every join() and exit_status(); the process is never ended for it.
//
// Of a context only the recorded pipes are used: after the worker has started, the context's devices
// give up (release, not close) the ends recorded for the child, which stay open in the process for
// the function to reopen from the descriptor that context::inherit_pipe returned.
//
// Once detached, every query throws std::logic_error "mock_process is detached"; the worker runs on
// and still stores its result. Destroying the object never waits and never ends the process: a
// worker still running then runs on detached, holding its own references to the function and to
// the shared state.
//
// One thread at a time may call the members of one object. Not copyable (it owns a thread).
// Construction throws what starting a thread throws (boost::thread_resource_error), std::bad_alloc,
// and what copying the function throws; the context's ends are then not released.
class FL_CORE_API mock_process {
public:
    explicit mock_process(const boost::function<int()>& function);
    mock_process(const boost::function<int()>& function, const context& ctx);
    explicit mock_process(
        const boost::tuple<const boost::function<int()>, const context>& function_and_context);
    ~mock_process();
    mock_process(const mock_process&)            = delete;
    mock_process& operator=(const mock_process&) = delete;

    // Waits for the function to end; rethrows its exception when it threw. Joining a worker that has
    // already been joined returns at once.
    void join();
    // Waits for the function to end and returns its result; rethrows its exception when it threw.
    // May be called any number of times.
    unsigned int exit_status();
    // Whether the function has ended (returned or thrown); never waits.
    bool exited();
    // Gives the worker up; detaching again does nothing more.
    void detach();

private:
    void throw_if_detached();

    boost::shared_ptr<boost::mutex> state_mutex_;
    boost::shared_ptr<boost::optional<unsigned int>> exit_code_;
    // The exception the function ended with, if it threw; set under state_mutex_ like exit_code_.
    boost::shared_ptr<std::exception_ptr> failure_;
    bool detached_ = false;
    boost::thread worker_;
};

}}} // namespace foundation::core::process
