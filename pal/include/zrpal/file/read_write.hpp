// Reading and writing files and pipe ends.
#pragma once

#include "zrpal/base/types.hpp"

// The record of an overlapped operation. The layer runs every operation to completion before it
// returns and keeps its outcome here for GetOverlappedResult: `Internal` holds the last error of the
// operation (0 on success), `InternalHigh` the bytes transferred. `Offset`/`OffsetHigh` are not used
// (reads and writes take place at the descriptor's position) and `hEvent` is not signalled.
struct OVERLAPPED_POSITION {
    DWORD Offset;
    DWORD OffsetHigh;
};
struct OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    union {
        OVERLAPPED_POSITION Position;
        PVOID Pointer;
    };
    HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;

static_assert(sizeof(OVERLAPPED) == 32, "the Windows x64 layout");

// Reads up to `size` bytes, waiting for at least one; stores the count in `*read` (when not null).
// Reproduces ReadFile on a blocking handle, retrying EINTR. `size` 0 gives TRUE with 0 at once. At the
// end of the data a pipe end, FIFO or socket gives FALSE with ERROR_BROKEN_PIPE (every write end is
// closed), as Windows reports a pipe whose writer went away; other files give TRUE with 0 bytes,
// except for an overlapped read, which gives FALSE with ERROR_HANDLE_EOF. With `overlapped`, the
// read still completes before the call returns: its outcome is also stored in `*overlapped` (see
// OVERLAPPED), ERROR_IO_PENDING is never reported. Other failures: FALSE with the errno of read
// (ERROR_INVALID_HANDLE for a handle without a descriptor). Never allocates; takes no lock.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED overlapped) noexcept;

// Writes all `size` bytes, retrying short writes and EINTR, and stores the count written in
// `*written` (when not null), also after a failure. Reproduces WriteFile on a blocking handle. SIGPIPE
// is blocked on the calling thread during the call, and one raised by the call is taken before it
// returns: a write end whose readers are all gone gives FALSE with ERROR_BROKEN_PIPE and the
// process goes on. `overlapped` as for ReadFile. Other failures: FALSE with the errno of write.
// Never allocates; takes no lock.
BOOL WriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) noexcept;

// The outcome of an overlapped ReadFile or WriteFile on `file`: TRUE with the bytes transferred in
// `*transferred`, or FALSE with the operation's last error. Reproduces GetOverlappedResult for
// operations that are complete (all of the layer's are), so `wait` changes nothing. FALSE with
// ERROR_INVALID_PARAMETER for a null record or count. Never allocates; takes no lock.
BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait) noexcept;
