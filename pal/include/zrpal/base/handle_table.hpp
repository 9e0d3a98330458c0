// The inherit flag of handles, and closing them.
//
// Every descriptor the layer opens is close-on-exec, and the layer never clears FD_CLOEXEC in this
// process: whether a child gets a handle is decided when the child is launched. Until then the
// flag lives in the layer's handle table, keyed by descriptor and recorded with the identity
// (device and inode) of the object behind it, so that an entry left by a descriptor closed behind
// the layer's back never applies to a new object at the same number. A descriptor the table does
// not know (standard input, output and error, descriptors opened by others) is inheritable exactly
// when its FD_CLOEXEC is clear.
//
// The table has room for descriptors below 2^20 (the kernel's default limit); it takes no lock and
// never waits. Its first entry for a range of 1024 descriptors allocates 24 KiB, kept for the life
// of the process.
#pragma once

#include "zrpal/base/types.hpp"

// The handle is passed to children.
constexpr DWORD HANDLE_FLAG_INHERIT = 0x00000001;
// Closing the handle is refused (Windows): not supported here.
constexpr DWORD HANDLE_FLAG_PROTECT_FROM_CLOSE = 0x00000002;

// Closes a handle of a kernel object (file, pipe end, event, process) and forgets its inherit flag.
// Reproduces CloseHandle: TRUE when closed; pseudo-handles (negative values, INVALID_HANDLE_VALUE
// among them) need no closing and give TRUE; the null handle and a descriptor that is not open give
// FALSE with ERROR_INVALID_HANDLE; another failure of close gives FALSE with its errno (the
// descriptor is released all the same, also when close is interrupted). The process handle that
// CreateProcessA gave reaps its child when the child has ended; for a child still running, the
// descriptor passes to the layer's reaper thread, which reaps the child when it ends (when the
// reaper is not running, or already watches 1024 children, the descriptor is closed and the child
// stays a zombie until the process ends). Never allocates; takes no lock; never waits;
// async-signal-safe.
BOOL CloseHandle(HANDLE object) noexcept;

// Stores in `*flags` whether `object` is inheritable (HANDLE_FLAG_INHERIT or 0). Reproduces
// GetHandleInformation for the inherit flag (HANDLE_FLAG_PROTECT_FROM_CLOSE is never set). FALSE with
// ERROR_INVALID_HANDLE when `object` names no open descriptor, ERROR_INVALID_PARAMETER when `flags`
// is null. Never allocates; takes no lock.
BOOL GetHandleInformation(HANDLE object, LPDWORD flags) noexcept;

// Sets the flags of `mask` to their values in `flags`. Reproduces SetHandleInformation for
// HANDLE_FLAG_INHERIT, which is recorded in the table only: FD_CLOEXEC stays set. FALSE with
// ERROR_INVALID_HANDLE when `object` names no open descriptor, ERROR_NOT_SUPPORTED when
// HANDLE_FLAG_PROTECT_FROM_CLOSE would be set or the descriptor is beyond the table,
// ERROR_NOT_ENOUGH_MEMORY when the table cannot grow. Allocates only as the table grows; takes no
// lock.
BOOL SetHandleInformation(HANDLE object, DWORD mask, DWORD flags) noexcept;

// DuplicateHandle's options.
constexpr DWORD DUPLICATE_CLOSE_SOURCE = 0x00000001;
constexpr DWORD DUPLICATE_SAME_ACCESS  = 0x00000002;

// Makes a second handle of the object `source` names and stores it in `*target`. Reproduces
// DuplicateHandle within the calling process: both process handles must be GetCurrentProcess()
// (ERROR_NOT_SUPPORTED otherwise). The duplicate is a new descriptor, never one of 0-2 (which
// GetStdHandle names whether or not they are open), close-on-exec, inheritable exactly when
// `inherit` is TRUE. It always has the source's access (`access` is ignored, DUPLICATE_SAME_ACCESS
// or not). DUPLICATE_CLOSE_SOURCE closes `source`, also when the duplication fails. FALSE with the
// last error: ERROR_INVALID_HANDLE for a source that names no open descriptor (pseudo-handles
// included), ERROR_INVALID_PARAMETER for a null `target`, the errno of fcntl (EMFILE), or
// ERROR_NOT_ENOUGH_MEMORY when an inheritable duplicate cannot be recorded. A duplicate of a child's
// process handle does not reap the child when closed. Allocates only as the table grows; takes no
// lock.
BOOL DuplicateHandle(HANDLE source_process, HANDLE source, HANDLE target_process, HANDLE* target,
                     DWORD access, BOOL inherit, DWORD options) noexcept;
