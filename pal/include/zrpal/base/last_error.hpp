// The calling thread's last error.
//
// The layer's functions report failure the Windows way: a failure value (FALSE, NULL,
// INVALID_HANDLE_VALUE, ...) and the reason in the calling thread's last error. On Linux the last
// error *is* the thread's `errno`, and every `ERROR_*` constant below is the errno value of the
// same condition. Linux's own message for some of these values says something else than what failed
// (ENOPKG reads "Package not installed" for a missing procedure): the library prints the layer's codes
// through an error category of its own, never through the system category. Compare against the
// named constants, never against Windows numbers.
//
// Any C library call may overwrite errno: read the last error right after the failing call.
#pragma once

#include <cerrno>

#include "zrpal/base/types.hpp"

constexpr DWORD ERROR_SUCCESS              = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND       = ENOENT;
constexpr DWORD ERROR_ACCESS_DENIED        = EACCES;
constexpr DWORD ERROR_INVALID_HANDLE       = EBADF;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY    = ENOMEM;
constexpr DWORD ERROR_INVALID_PARAMETER    = EINVAL;
constexpr DWORD ERROR_BROKEN_PIPE          = EPIPE;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER  = ERANGE;
constexpr DWORD ERROR_NOT_SUPPORTED        = ENOTSUP;
constexpr DWORD ERROR_CALL_NOT_IMPLEMENTED = ENOSYS;
constexpr DWORD ERROR_NOT_OWNER            = EPERM;
constexpr DWORD ERROR_ALREADY_EXISTS       = EEXIST;
constexpr DWORD ERROR_TIMEOUT              = ETIMEDOUT;
constexpr DWORD ERROR_INVALID_DATA         = EBADMSG;
// Text that is not valid in its encoding.
constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = EILSEQ;
// Files.
constexpr DWORD ERROR_CANT_RESOLVE_FILENAME = ELOOP;
// A working directory for a child that is missing or cannot be entered.
constexpr DWORD ERROR_DIRECTORY = ENOTDIR;
// Modules, symbols and addresses.
constexpr DWORD ERROR_MOD_NOT_FOUND   = ELIBACC;
constexpr DWORD ERROR_PROC_NOT_FOUND  = ENOPKG;
constexpr DWORD ERROR_INVALID_ADDRESS = EFAULT;
// Pipes and reads: an overlapped operation still running (never reported: the layer completes
// every operation before it returns), and the end of a file met by an overlapped read.
constexpr DWORD ERROR_IO_PENDING = EINPROGRESS;
constexpr DWORD ERROR_HANDLE_EOF = ENODATA;
// Logons: a wrong user name or password, an expired password, a disabled account, and a caller
// without the right to log others on (the library tells these apart by name, never by number).
constexpr DWORD ERROR_LOGON_FAILURE      = EKEYREJECTED;
constexpr DWORD ERROR_PASSWORD_EXPIRED   = EKEYEXPIRED;
constexpr DWORD ERROR_ACCOUNT_DISABLED   = EKEYREVOKED;
constexpr DWORD ERROR_PRIVILEGE_NOT_HELD = EPERM;
// A lock that the calling thread already holds, taken again from a signal handler.
constexpr DWORD ERROR_POSSIBLE_DEADLOCK = EDEADLK;

// The calling thread's last error: its current errno value. Never fails, never allocates.
DWORD GetLastError() noexcept;

// Sets the calling thread's last error (its errno) to `code`. Never fails, never allocates.
void SetLastError(DWORD code) noexcept;
