// Handles of kernel objects.
//
// A `HANDLE` of a file-like kernel object (file, pipe end, event, process) holds the object's file
// descriptor plus one, so that the null handle keeps meaning "no handle" while descriptor 0 stays
// a valid handle. Negative values are pseudo-handles and never name a descriptor;
// `INVALID_HANDLE_VALUE` (-1) is what a failed open returns.
//
//   value        meaning
//   0            no handle
//   1 .. 2^31    descriptor value - 1
//   < 0          pseudo-handle or INVALID_HANDLE_VALUE
#pragma once

#include "zrpal/base/types.hpp"

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))

namespace zrpal {

// The handle of descriptor `fd`; INVALID_HANDLE_VALUE for a negative `fd` (a failed open).
// Does not check that `fd` is open. Never allocates, takes no lock.
HANDLE handle_from_fd(int fd) noexcept;

// The descriptor held by `handle`. For the null handle, a pseudo-handle, INVALID_HANDLE_VALUE or a
// value that cannot hold a descriptor: -1, with the last error ERROR_INVALID_HANDLE. Does not check
// that the descriptor is open. Never allocates, takes no lock.
int fd_from_handle(HANDLE handle) noexcept;

} // namespace zrpal
