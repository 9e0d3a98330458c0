#include "zrpal/file/create_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/handle_record.hpp"
#include "zrpal/base/handle.hpp"
#include "zrpal/base/last_error.hpp"

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD,
                   HANDLE) noexcept
{
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const bool reads        = (access & (GENERIC_READ | FILE_READ_DATA)) != 0;
    const bool writes       = (access & (GENERIC_WRITE | FILE_WRITE_DATA)) != 0;
    const bool only_appends = !writes && (access & FILE_APPEND_DATA) != 0;
    if (!reads && !writes && !only_appends) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    int flags = O_CLOEXEC | O_NOCTTY;
    flags |= reads && (writes || only_appends) ? O_RDWR : reads ? O_RDONLY : O_WRONLY;
    if (only_appends)
        flags |= O_APPEND;
    switch (disposition) {
    case CREATE_NEW:
        flags |= O_CREAT | O_EXCL;
        break;
    case CREATE_ALWAYS:
        flags |= O_CREAT | O_TRUNC;
        break;
    case OPEN_EXISTING:
        break;
    case OPEN_ALWAYS:
        flags |= O_CREAT;
        break;
    case TRUNCATE_EXISTING:
        flags |= O_TRUNC;
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const char* const path = std::strcmp(name, "NUL") == 0 ? "/dev/null" : name;
    int fd                 = -1;
    while ((fd = ::open(path, flags, 0666)) < 0 && errno == EINTR) {
    }
    if (fd < 0) {
        SetLastError(static_cast<DWORD>(errno));
        return INVALID_HANDLE_VALUE;
    }
    struct stat status {};
    DWORD error = ERROR_SUCCESS;
    if (::fstat(fd, &status) != 0)
        error = static_cast<DWORD>(errno);
    else if (S_ISDIR(status.st_mode))
        error = ERROR_ACCESS_DENIED;
    else if (!zrpal::detail::record_handle(fd, security != nullptr && security->bInheritHandle != FALSE))
        error = GetLastError();
    if (error != ERROR_SUCCESS) {
        ::close(fd);
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    return zrpal::handle_from_fd(fd);
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distance_high, DWORD origin) noexcept
{
    const int fd = zrpal::fd_from_handle(file);
    if (fd < 0)
        return INVALID_SET_FILE_POINTER;
    const int whence = origin == FILE_BEGIN     ? SEEK_SET
                       : origin == FILE_CURRENT ? SEEK_CUR
                       : origin == FILE_END     ? SEEK_END
                                                : -1;
    if (whence < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    const std::int64_t offset =
        distance_high == nullptr
            ? static_cast<std::int64_t>(distance)
            : static_cast<std::int64_t>(
                  (static_cast<std::uint64_t>(static_cast<std::uint32_t>(*distance_high)) << 32) |
                  static_cast<std::uint32_t>(distance));
    const off_t position = ::lseek(fd, static_cast<off_t>(offset), whence);
    if (position < 0) {
        SetLastError(static_cast<DWORD>(errno));
        return INVALID_SET_FILE_POINTER;
    }
    const auto unsigned_position = static_cast<std::uint64_t>(position);
    if (distance_high != nullptr)
        *distance_high = static_cast<LONG>(static_cast<std::uint32_t>(unsigned_position >> 32));
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(unsigned_position & 0xFFFFFFFFu);
}

BOOL SetEndOfFile(HANDLE file) noexcept
{
    const int fd = zrpal::fd_from_handle(file);
    if (fd < 0)
        return FALSE;
    const off_t position = ::lseek(fd, 0, SEEK_CUR);
    if (position < 0 || ::ftruncate(fd, position) != 0) {
        SetLastError(static_cast<DWORD>(errno));
        return FALSE;
    }
    return TRUE;
}
