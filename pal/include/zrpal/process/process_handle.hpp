// Process handles: waiting for a process, reading its exit code, opening a process by id.
//
// A process handle is a process descriptor (pidfd), from CreateProcessA or OpenProcess. A child's
// exit is read without reaping it (waitid with WNOWAIT), so any number of threads may wait for one
// child and read its exit code; the child is reaped when its last handle from CreateProcessA closes
// (see CreateProcessA). Exit codes:
//   - a child that exits gives the code it exited with (0 to 255);
//   - a child ended by TerminateProcess(handle, code) gives `code`;
//   - a child ended by any other signal N gives 128 + N, as the shell reports it;
//   - a running process gives STILL_ACTIVE (a child that exits with 259 & 0xFF = 3 cannot be
//     mistaken for it: Linux keeps 8 bits).
#pragma once

#include "zrpal/base/types.hpp"

// WaitForSingleObject's results.
constexpr DWORD WAIT_OBJECT_0  = 0x00000000;
constexpr DWORD WAIT_ABANDONED = 0x00000080; // never returned: no mutex objects here
constexpr DWORD WAIT_TIMEOUT   = 0x00000102;
constexpr DWORD WAIT_FAILED    = 0xFFFFFFFFu;

// GetExitCodeProcess's code for a process that has not ended.
constexpr DWORD STILL_ACTIVE = 259;

// OpenProcess's access: every right. Access rights are not reproduced; every handle has them all.
constexpr DWORD PROCESS_ALL_ACCESS = 0x001FFFFF;

// Waits until the process that `object` names has ended, at most `milliseconds` (INFINITE: no
// bound). Reproduces WaitForSingleObject for process handles: WAIT_OBJECT_0 once the process has
// ended (at once for one that ended before), WAIT_TIMEOUT when the time ran out; an interrupted wait
// goes on for the time left. WAIT_FAILED with ERROR_INVALID_HANDLE for a handle that is not a
// process descriptor (pseudo-handles included: waiting for the calling process would never end).
// Does not consume anything: every waiter sees the end. Never allocates; takes no lock; a cancellation
// point.
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) noexcept;

// Stores the exit code of the process `process` names in `*code` (see the top of this header), or
// STILL_ACTIVE while it runs. Reproduces GetExitCodeProcess without reaping: TRUE, or FALSE with the
// last error ERROR_INVALID_PARAMETER for a null `code`, ERROR_INVALID_HANDLE for a handle that is not
// a process descriptor, and ECHILD for a process that has ended but is no child to read the code of
// (another process's child, which Linux tells its own parent only, or a child reaped by a waitpid
// elsewhere in the process). GetCurrentProcess() gives STILL_ACTIVE. Never allocates; takes no lock;
// async-signal-safe.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD code) noexcept;

// Opens the process with id `pid`. Reproduces OpenProcess: a new process descriptor (close-on-exec;
// `inherit` sets its inherit flag, see handle_table.hpp), also for the calling process. `access` is
// not checked (see PROCESS_ALL_ACCESS). Null with ERROR_INVALID_PARAMETER when no such process
// exists (also for pid 0), or with the errno of pidfd_open (EMFILE...), ERROR_NOT_ENOUGH_MEMORY
// when an inheritable handle cannot be recorded. Closing the handle never reaps: only the handle
// from CreateProcessA does. Allocates only when an inheritable handle makes the handle table grow;
// takes no lock.
HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD pid) noexcept;
