#include "zrpal/file/read_write.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "zrpal/base/handle.hpp"
#include "zrpal/base/last_error.hpp"
#include "zrpal/thread/signal_mask.hpp"

namespace {

// Completes `*overlapped` (when given) and `*count` with the outcome, and returns it.
BOOL finish(BOOL result, DWORD bytes, LPDWORD count, LPOVERLAPPED overlapped) noexcept
{
    const DWORD error = result ? ERROR_SUCCESS : GetLastError();
    if (count != nullptr)
        *count = bytes;
    if (overlapped != nullptr) {
        overlapped->Internal     = error;
        overlapped->InternalHigh = bytes;
    }
    SetLastError(error);
    return result;
}

bool is_stream(int fd) noexcept
{
    struct stat status {};
    return ::fstat(fd, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
}

} // namespace

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED overlapped) noexcept
{
    const int fd = zrpal::fd_from_handle(file);
    if (fd < 0)
        return finish(FALSE, 0, read, overlapped);
    if (size == 0)
        return finish(TRUE, 0, read, overlapped);
    ssize_t count;
    do
        count = ::read(fd, buffer, size);
    while (count < 0 && errno == EINTR);
    if (count < 0) {
        SetLastError(static_cast<DWORD>(errno));
        return finish(FALSE, 0, read, overlapped);
    }
    if (count == 0) {
        if (is_stream(fd)) {
            SetLastError(ERROR_BROKEN_PIPE);
            return finish(FALSE, 0, read, overlapped);
        }
        if (overlapped != nullptr) {
            SetLastError(ERROR_HANDLE_EOF);
            return finish(FALSE, 0, read, overlapped);
        }
    }
    return finish(TRUE, static_cast<DWORD>(count), read, overlapped);
}

BOOL WriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) noexcept
{
    const int fd = zrpal::fd_from_handle(file);
    if (fd < 0)
        return finish(FALSE, 0, written, overlapped);
    const char* bytes = static_cast<const char*>(data);
    DWORD done        = 0;
    BOOL result       = TRUE;
    {
        const zrpal::sigpipe_blocker no_sigpipe; // keeps errno
        while (done < size) {
            const ssize_t count = ::write(fd, bytes + done, size - done);
            if (count < 0) {
                if (errno == EINTR)
                    continue;
                SetLastError(static_cast<DWORD>(errno)); // EPIPE is ERROR_BROKEN_PIPE
                result = FALSE;
                break;
            }
            done += static_cast<DWORD>(count);
        }
    }
    return finish(result, done, written, overlapped);
}

BOOL GetOverlappedResult(HANDLE, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL) noexcept
{
    if (overlapped == nullptr || transferred == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *transferred = static_cast<DWORD>(overlapped->InternalHigh);
    if (overlapped->Internal != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(overlapped->Internal));
        return FALSE;
    }
    return TRUE;
}
