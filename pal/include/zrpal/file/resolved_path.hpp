// The full name of an existing file with every symbolic link resolved.
#pragma once

#include <cstddef>

#include "zrpal/base/types.hpp"

namespace zrpal {

// The longest name resolve_path writes, with its terminating null.
constexpr std::size_t max_resolved_path = 4096;

// Writes into `resolved` (room for `size` bytes, at least max_resolved_path) the absolute name of the
// existing file or folder `path` names, with every symbolic link, "." and ".." resolved (realpath).
// A narrower GetFinalPathNameByHandleA that takes a name. Returns FALSE with the last error set
// (ERROR_INVALID_PARAMETER for a null argument or a buffer shorter than max_resolved_path; else the
// errno of the resolution: ENOENT for a missing file, ENOTDIR, EACCES, ELOOP, ENAMETOOLONG).
// Takes no lock and registers nothing for the exit of the process, so a thread may call it while
// another forks; the C library's resolution may allocate scratch room for long names.
BOOL resolve_path(const char* path, char* resolved, std::size_t size) noexcept;

} // namespace zrpal
