// Ending a process at once.
#pragma once

#include "zrpal/base/handle.hpp"
#include "zrpal/base/types.hpp"

// Ends the process `process` with exit code `code`. Only the calling process is supported
// (GetCurrentProcess()); for any other handle: FALSE, ERROR_NOT_SUPPORTED. Reproduces an immediate
// end: no static destructors, no atexit handlers, no library detach notifications, no flushing of
// runtime streams (_exit). Linux keeps 8 bits of an exit code: a non-zero `code` whose low byte is
// zero exits with 1, so that a failure never reads as success. Does not return for the calling
// process; never allocates, takes no lock, async-signal-safe.
BOOL TerminateProcess(HANDLE process, UINT code) noexcept;
