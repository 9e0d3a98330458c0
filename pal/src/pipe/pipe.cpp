#include "zrpal/pipe/pipe.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/handle_record.hpp"
#include "zrpal/base/handle.hpp"
#include "zrpal/base/last_error.hpp"

BOOL CreatePipe(PHANDLE read_end, PHANDLE write_end, LPSECURITY_ATTRIBUTES attributes, DWORD) noexcept
{
    if (read_end == nullptr || write_end == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        SetLastError(static_cast<DWORD>(errno));
        return FALSE;
    }
    const bool inherit = attributes != nullptr && attributes->bInheritHandle != FALSE;
    if (!zrpal::detail::record_handle(fds[0], inherit) || !zrpal::detail::record_handle(fds[1], inherit)) {
        const DWORD error = GetLastError();
        zrpal::detail::forget_handle(fds[0]);
        ::close(fds[0]);
        ::close(fds[1]);
        SetLastError(error);
        return FALSE;
    }
    *read_end  = zrpal::handle_from_fd(fds[0]);
    *write_end = zrpal::handle_from_fd(fds[1]);
    return TRUE;
}

namespace zrpal {

bool is_pipe_handle(HANDLE object) noexcept
{
    const int fd = fd_from_handle(object);
    if (fd < 0)
        return false;
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        SetLastError(static_cast<DWORD>(errno));
        return false;
    }
    if (!S_ISFIFO(status.st_mode) && !S_ISSOCK(status.st_mode)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

} // namespace zrpal
