#include "zrpal/file/private_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "zrpal/base/handle.hpp"
#include "zrpal/base/last_error.hpp"

namespace zrpal {

HANDLE open_private_file(const char* path, bool truncate) noexcept
{
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND);
    int fd;
    do
        fd = ::open(path, flags, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        SetLastError(static_cast<DWORD>(errno));
        return INVALID_HANDLE_VALUE;
    }
    return handle_from_fd(fd);
}

BOOL write_file_fully(HANDLE file, const void* data, std::size_t size) noexcept
{
    const int fd = fd_from_handle(file);
    if (fd < 0)
        return FALSE;
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            SetLastError(static_cast<DWORD>(errno));
            return FALSE;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return TRUE;
}

BOOL close_file_handle(HANDLE file) noexcept
{
    if (file == nullptr || file == INVALID_HANDLE_VALUE)
        return TRUE;
    const int fd = fd_from_handle(file);
    if (fd < 0)
        return FALSE;
    if (::close(fd) != 0 && errno != EINTR) {
        SetLastError(static_cast<DWORD>(errno));
        return FALSE;
    }
    return TRUE;
}

} // namespace zrpal
