// Process identifiers: the calling process's, and that of the process a handle names.
#pragma once

#include "zrpal/base/types.hpp"

// The calling process's id (getpid). Never fails, never allocates, takes no lock,
// async-signal-safe.
int _getpid() noexcept;

// The calling process's id. Reproduces GetCurrentProcessId: the id of the process as its parent
// and the system know it (getpid), also in a child forked from this process (never a value kept
// from before the fork). Never fails, never allocates, takes no lock, async-signal-safe.
DWORD GetCurrentProcessId() noexcept;

namespace zrpal {

// The id of the process that `process` names: the calling process's for GetCurrentProcess(); for
// the handle of a process descriptor (pidfd), the id that the descriptor's /proc/self/fdinfo entry
// gives for its process. Any other handle, a closed descriptor, a descriptor that is not a process
// descriptor, and a process descriptor whose process has been reaped or lives in another pid
// namespace give 0 with the last error ERROR_INVALID_HANDLE. Does not reproduce handle access
// rights: every process descriptor may be asked. Never allocates, takes no lock,
// async-signal-safe.
DWORD process_id_of(HANDLE process) noexcept;

} // namespace zrpal
