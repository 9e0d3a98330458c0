// Ending a process at once.
#pragma once

#include "zrpal/base/handle.hpp"
#include "zrpal/base/types.hpp"

// Ends the process `process` with exit code `code`. Reproduces TerminateProcess.
//
// For the calling process (GetCurrentProcess(), or a process descriptor of the calling process from
// OpenProcess): an immediate end: no static destructors, no atexit handlers, no library detach
// notifications, no flushing of runtime streams (_exit). Linux keeps 8 bits of an exit code: a
// non-zero `code` whose low byte is zero exits with 1, so that a failure never reads as success.
// Does not return; never allocates, takes no lock, async-signal-safe.
//
// For another process (a process descriptor from CreateProcessA or OpenProcess): sends SIGKILL and
// returns TRUE; the end comes a moment later (WaitForSingleObject waits for it). For a child of the
// calling process, GetExitCodeProcess then gives `code` (whole, 32 bits). A process that has
// already ended, unreaped zombie included (the kernel would accept the signal), gives FALSE with
// ERROR_ACCESS_DENIED, as does one the caller may not signal. Any other handle: FALSE
// with ERROR_INVALID_HANDLE. Never allocates; takes no
// lock; async-signal-safe. `code` is remembered for up to 256 killed children whose handles are still
// open at once; beyond that, a killed child's exit code reads 128 + 9.
BOOL TerminateProcess(HANDLE process, UINT code) noexcept;
