// Files that only their owner may read, opened so that a symbolic link planted at their name is
// never followed and a file planted there by someone else is never written.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "zrpal/base/types.hpp"

// The last error of open_private_file when something other than a private file is at the name: not
// a regular file (a FIFO, socket or device), one of another user, or one with more than one link.
// The errno equivalent is EMEDIUMTYPE, whose Linux message does not say this: a caller that shows
// the error spells it out itself.
constexpr DWORD ERROR_NOT_A_PRIVATE_FILE = EMEDIUMTYPE;

namespace zrpal {

// Opens `path` for appending, creating it with mode 0600 when it is missing. Reproduces CreateFileA
// with FILE_APPEND_DATA and OPEN_ALWAYS for a caller that wants the file private: the name is
// opened with O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, so neither a
// symbolic link nor a FIFO without a reader can hold it; then the file is accepted only when it is
// a regular file of the effective user with one link, its mode is set to 0600 and O_NONBLOCK is
// cleared. Fails, returning INVALID_HANDLE_VALUE with the last error set, with
// ERROR_CANT_RESOLVE_FILENAME (ELOOP) for a symbolic link, ERROR_NOT_A_PRIVATE_FILE for any other
// kind of file, another user's file, a file with more than one link (and a FIFO, socket or device
// without a reader, ENXIO), or the errno of the failing call (ENOENT, EISDIR, EACCES...). Never
// truncates (see truncate_file). Returns the file's handle (see handle.hpp). Never allocates; takes
// no lock; never blocks on the file.
HANDLE open_private_file(const char* path) noexcept;

// Cuts the file to length 0. Reproduces SetEndOfFile at offset 0 (writes through an appending
// handle then go to the new end). Returns FALSE with the last error set (the errno of ftruncate).
// Never allocates; takes no lock.
BOOL truncate_file(HANDLE file) noexcept;

// What tells files apart, and how many names a file has. A narrower GetFileInformationByHandle:
// `volume` and `index` are the device and inode numbers, `links` the link count (0 once every name
// of the file is removed).
struct file_identity {
    std::uint64_t volume = 0;
    std::uint64_t index  = 0;
    std::uint64_t links  = 0;
};

// Fills `identity` for an open file. Returns FALSE with the last error set (the errno of fstat;
// ERROR_INVALID_HANDLE for a handle without a descriptor). Never allocates; takes no lock.
BOOL query_file_identity(HANDLE file, file_identity* identity) noexcept;

// Writes all `size` bytes (retrying short writes and EINTR). Reproduces WriteFile on a blocking
// file. Returns FALSE with the last error set (the errno of write; ERROR_INVALID_HANDLE for a
// handle without a descriptor) when a write fails; the bytes written before the failure stay
// written. `written`, when not null, receives how many bytes were written in both cases. Never
// allocates; takes no lock. The caller blocks SIGPIPE when the file may be a pipe.
BOOL write_file_fully(HANDLE file, const void* data, std::size_t size,
                      std::size_t* written = nullptr) noexcept;

// Closes a handle from open_private_file; the null handle and INVALID_HANDLE_VALUE do nothing.
// Reproduces CloseHandle of a file. Returns FALSE with the last error set when close fails (the
// descriptor is released all the same). Never allocates; takes no lock.
BOOL close_file_handle(HANDLE file) noexcept;

} // namespace zrpal
