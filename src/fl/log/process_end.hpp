// The process-end flag: while it is set, the log administrator's flush, shut-down and deleters do
// nothing, because the process is ending under them (a forked child, whose sinks and feeding
// threads belong to its parent).
#pragma once

#include "zrpal/windows.hpp"

namespace foundation { namespace core { namespace log { namespace internal {

// One atomic byte. Lock-free, signal-safe, never throws.
bool is_process_terminating() noexcept;
void set_process_terminating(bool terminating) noexcept;

// Makes sure that a process forked from this one starts with the flag set. Registers the handler
// once per process (later calls do nothing); thread-safe; never throws (a failed registration
// leaves forked children without the flag).
void mark_forked_children_as_terminating() noexcept;

}}}} // namespace foundation::core::log::internal

// The library's entry point as the loader would call it: for DLL_PROCESS_DETACH it records
// whether the whole process is ending (a non-null `reserved`); every other reason changes nothing.
// Always returns TRUE. On Linux nothing calls it at unload: the library is never unloaded
// (-z nodelete) and at exit() the other threads still run, so the administrator shuts down in
// order; the fork child handler sets the flag as a process-ending detach would.
BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);
