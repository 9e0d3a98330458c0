// Anonymous pipes.
#pragma once

#include "zrpal/base/security_attributes.hpp"
#include "zrpal/base/types.hpp"

// Makes an anonymous pipe and stores the handles of its read end and write end. Reproduces
// CreatePipe: both ends are blocking and close-on-exec; `attributes->bInheritHandle` (no attributes:
// FALSE) sets their inherit flag in the handle table (see handle_table.hpp). `size` is not used: the
// pipe has the system's default capacity (64 KiB). FALSE with the last error set (EMFILE, ENFILE, or
// ERROR_NOT_ENOUGH_MEMORY when an inheritable end cannot be recorded; ERROR_INVALID_PARAMETER for a
// null output), the outputs untouched. Allocates only when an inheritable end makes the handle table
// grow; takes no lock.
BOOL CreatePipe(PHANDLE read_end, PHANDLE write_end, LPSECURITY_ATTRIBUTES attributes, DWORD size) noexcept;

namespace zrpal {

// Whether `object` names an open descriptor of a FIFO (a pipe end) or a socket: what a handle
// received as a number from outside must be before it is used as a pipe end. A narrower
// GetFileType(object) == FILE_TYPE_PIPE. False with the last error ERROR_INVALID_HANDLE when no
// descriptor is open there, ERROR_INVALID_PARAMETER for another kind of file. Never allocates;
// takes no lock.
bool is_pipe_handle(HANDLE object) noexcept;

} // namespace zrpal
