// Files that only their owner may read, opened so that a symbolic link planted at their name is
// never followed.
#pragma once

#include <cstddef>

#include "zrpal/base/types.hpp"

namespace zrpal {

// Opens `path` for writing with O_CREAT | O_NOFOLLOW | O_CLOEXEC and mode 0600 (before the umask),
// truncated (`truncate`) or for appending. Reproduces CreateFileA with GENERIC_WRITE and
// CREATE_ALWAYS / OPEN_ALWAYS for a caller that wants the file private and never a link; a symbolic
// link at `path` fails with ERROR_CANT_RESOLVE_FILENAME (ELOOP). Returns the file's handle (see
// handle.hpp), or INVALID_HANDLE_VALUE with the last error set (the errno of open). Never
// allocates; takes no lock.
HANDLE open_private_file(const char* path, bool truncate) noexcept;

// Writes all `size` bytes (retrying short writes and EINTR). Reproduces WriteFile on a blocking
// file. Returns FALSE with the last error set (the errno of write; ERROR_INVALID_HANDLE for a
// handle without a descriptor) when a write fails. Never allocates; takes no lock. The caller
// blocks SIGPIPE when the file may be a pipe.
BOOL write_file_fully(HANDLE file, const void* data, std::size_t size) noexcept;

// Closes a handle from open_private_file; the null handle and INVALID_HANDLE_VALUE do nothing.
// Reproduces CloseHandle of a file. Returns FALSE with the last error set when close fails (the
// descriptor is released all the same). Never allocates; takes no lock.
BOOL close_file_handle(HANDLE file) noexcept;

} // namespace zrpal
