// Whether a name holds a program the caller may run: the file test of a search along PATH.
#pragma once

namespace zrpal {

// What check_executable_file found at a name.
enum class executable_file_status {
    executable, // a regular file (after symbolic links) that the caller may execute
    absent,     // nothing runnable there: the search goes on with its next candidate
    failed,     // the file system could not answer; the reason is the calling thread's last error
};

// Reproduces no single Windows function: it answers what a search along PATH asks of one candidate,
// the way execve would judge it. `path` is used as given (a relative name is taken from the current
// directory; symbolic links are followed). The result is `executable` for a regular file that the
// effective user and group may execute; `absent` for a directory or any other file that is not
// regular, for a regular file without execute permission, and when looking the name up fails with an
// error that means "not here" (EACCES, ENOENT, ENOTDIR, ELOOP, ENAMETOOLONG, ESTALE); `failed` for
// any other error (EIO, ENOMEM, EOVERFLOW, ...), with the last error set to its errno. A null or
// empty `path` is `absent`. The last error is left unchanged unless the result is `failed`. Never
// allocates; takes no lock; opens no descriptor; async-signal-safe.
executable_file_status check_executable_file(const char* path) noexcept;

} // namespace zrpal
