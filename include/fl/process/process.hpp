// A child process as its caller holds it: waiting for it, its exit status, killing and detaching it.
#pragma once

#include <cstdint>

#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/tuple/tuple.hpp>

#include "fl/export.hpp"
#include "fl/process/command.hpp"
#include "fl/process/context.hpp"
#include "fl/process/exit_status.hpp"
#include "fl/process/process_impl.hpp"

namespace foundation { namespace core { namespace process {

// One child, started by the constructor (sysdep::windows::process_impl::launch, whose errors the
// constructors throw: process_bad_user, process_init_error). Destroying the object never waits: it
// detaches, and the library waits for a child still running on a thread of its own, releasing the
// child's handle (and reaping it) once it has ended.
//
// Every member may be called from several threads at once: one mutex guards the detached flag and
// the status, and is never held while waiting for the child. An observed exit is never forgotten.
// Once detached, every member but id() throws std::logic_error.
class FL_CORE_API process {
public:
    // Runs `cmd` under a default context (the parent's environment and standard streams).
    explicit process(const command& cmd);
    process(const command& cmd, const context& ctx);
    explicit process(const boost::tuple<const command, const context>& command_and_context);
    // detach(), every error swallowed.
    ~process();
    process(const process&)            = delete;
    process& operator=(const process&) = delete;

    // The child's process id.
    std::int64_t id() const noexcept;

    // Waits until the child has exited. Throws std::logic_error "attempt to join to a process that has
    // been detached", and what process_impl::wait throws.
    void join();
    // Waits until the child has exited and returns its exit code: 1 after kill(), 128 + N for a
    // child ended by signal N. Throws std::logic_error "attempt to retrieve exit information about a
    // process that has been detached", "tried to read exit code for a process that is still running"
    // (a child that ended with the code 259 reads as running), and what process_impl::wait throws.
    unsigned int exit_status();
    // Whether the child has exited; never waits. Throws as exit_status does.
    bool exited();
    // Ends the child (exit code 1). Throws std::logic_error "process has been detached",
    // process_kill_error "process already exited" once an exit has been observed, and
    // boost::system::system_error "TerminateProcess" when the system refuses, as it does for a
    // child that has ended unobserved. The status is not changed: the next wait observes the end.
    void kill();
    void terminate();
    // Gives the child up to a waiter thread (none when it has already ended). Doing it again does
    // nothing. Throws what the poll of the child or starting the thread throws; the object is
    // detached all the same.
    void detach();
    // The child's current working-set size in bytes. Throws as kill() does before it asks, and then
    // boost::system::system_error when the child's counters cannot be read.
    std::uint64_t working_set_size();

private:
    detail::exit_status get_status() const;
    void set_status(const detail::exit_status& status);
    bool is_detached() const;
    void set_detached(bool detached);
    void throw_if_not_active();

    boost::shared_ptr<core::sysdep::windows::process_impl> impl_;
    bool detached_ = false;
    detail::exit_status status_;
    mutable boost::mutex mutex_;
};

}}} // namespace foundation::core::process
