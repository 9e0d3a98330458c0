// The process-end flag, and the two states in which logging is off: after the exit-time
// shut-down, and in a forked child until it sets a destination of its own. While the process-end
// flag is set, the log administrator's flush, shut-down and deleters do nothing, because the
// process is ending under them or because its sinks and feeding threads belong to its parent.
#pragma once

#include "zrpal/windows.hpp"

namespace foundation { namespace core { namespace log { namespace internal {

// One atomic byte. Lock-free, signal-safe, never throws.
bool is_process_terminating() noexcept;
void set_process_terminating(bool terminating) noexcept;

// Makes sure that a process forked from this one starts with the process-end flag set and in the
// inherited state. Registers the handler once per process (later calls do nothing); thread-safe;
// never throws (a failed registration leaves forked children without either).
void mark_forked_children_as_terminating() noexcept;

// True in a forked child until leave_inherited_state: the sinks it holds are its parent's.
// Lock-free, signal-safe, never throws.
bool is_inherited_state() noexcept;
// Ends the inherited state and clears the process-end flag, so that the sinks the child sets up
// are flushed and shut down as the parent's are. Lock-free, never throws.
void leave_inherited_state() noexcept;

// True once the process's exit has passed the point where Boost.Log's own static objects may be
// gone, and in the inherited state: records are then dropped before any lock is taken.
// Lock-free, signal-safe, never throws.
bool is_logging_off() noexcept;
// True once the exit has passed that point (logging never comes back on). Lock-free, never throws.
bool has_logging_ended() noexcept;
// Makes logging end for good when the static objects are destroyed, before any static object that
// Boost.Log built so far. Call it right after a record was opened (which builds Boost.Log's
// per-thread severity storage) and an enable specification was matched (which builds the
// expression engine's caches). The first call allocates nothing and registers one destructor;
// later calls do nothing. Thread-safe, never throws.
void end_logging_at_exit() noexcept;

// A use of the expression engine by a thread other than the exiting one, which the end of logging
// waits for: while a use is open, the static objects it needs are not destroyed. The wait at exit
// is bounded (one second), so a thread stopped inside a use cannot hold the exit up for longer.
// entered() is false once logging has ended: the caller must then leave those objects alone.
// Lock-free, never throws.
class logging_use {
public:
    logging_use() noexcept;
    ~logging_use();
    logging_use(const logging_use&)            = delete;
    logging_use& operator=(const logging_use&) = delete;

    bool entered() const noexcept { return entered_; }

private:
    bool entered_;
};

}}}} // namespace foundation::core::log::internal

// The library's entry point as the loader would call it: for DLL_PROCESS_DETACH it records
// whether the whole process is ending (a non-null `reserved`); every other reason changes nothing.
// Always returns TRUE. On Linux nothing calls it at unload: the library is never unloaded
// (-z nodelete) and at exit() the other threads still run, so the administrator shuts down in
// order; the fork child handler sets the flag as a process-ending detach would.
BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);
