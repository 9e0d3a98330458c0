#include "zrpal/file/private_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "zrpal/base/handle.hpp"
#include "zrpal/base/last_error.hpp"

namespace zrpal {

namespace {

// Closes `fd` and fails with `error`.
HANDLE refuse(int fd, int error) noexcept
{
    ::close(fd);
    SetLastError(static_cast<DWORD>(error));
    return INVALID_HANDLE_VALUE;
}

} // namespace

HANDLE open_private_file(const char* path) noexcept
{
    const int flags = O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd;
    do
        fd = ::open(path, flags, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // A FIFO, socket or device special file that nobody reads.
        SetLastError(static_cast<DWORD>(errno == ENXIO ? ERROR_NOT_A_PRIVATE_FILE : errno));
        return INVALID_HANDLE_VALUE;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return refuse(fd, errno);
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid() || status.st_nlink != 1)
        return refuse(fd, ERROR_NOT_A_PRIVATE_FILE);
    if ((status.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0)
        return refuse(fd, errno);
    if (::fcntl(fd, F_SETFL, O_APPEND) != 0)
        return refuse(fd, errno);
    return handle_from_fd(fd);
}

BOOL truncate_file(HANDLE file) noexcept
{
    const int fd = fd_from_handle(file);
    if (fd < 0)
        return FALSE;
    int result;
    do
        result = ::ftruncate(fd, 0);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        SetLastError(static_cast<DWORD>(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL query_file_identity(HANDLE file, file_identity* identity) noexcept
{
    const int fd = fd_from_handle(file);
    if (fd < 0)
        return FALSE;
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        SetLastError(static_cast<DWORD>(errno));
        return FALSE;
    }
    identity->volume = static_cast<std::uint64_t>(status.st_dev);
    identity->index  = static_cast<std::uint64_t>(status.st_ino);
    identity->links  = static_cast<std::uint64_t>(status.st_nlink);
    return TRUE;
}

BOOL write_file_fully(HANDLE file, const void* data, std::size_t size, std::size_t* written) noexcept
{
    if (written)
        *written = 0;
    const int fd = fd_from_handle(file);
    if (fd < 0)
        return FALSE;
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t count = ::write(fd, bytes, size);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            SetLastError(static_cast<DWORD>(errno));
            return FALSE;
        }
        bytes += count;
        size -= static_cast<std::size_t>(count);
        if (written)
            *written += static_cast<std::size_t>(count);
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
