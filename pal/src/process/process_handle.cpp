#include "zrpal/process/process_handle.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/handle_record.hpp"
#include "process/child_reaper.hpp"
#include "process/process_exit.hpp"
#include "zrpal/base/handle.hpp"
#include "zrpal/base/last_error.hpp"
#include "zrpal/thread/thread.hpp"

namespace zrpal { namespace detail {

process_exit probe_exit(int fd, siginfo_t* info) noexcept
{
    *info = siginfo_t{};
    if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(fd), info, WEXITED | WNOHANG | WNOWAIT) ==
        0)
        return info->si_pid == 0 ? process_exit::running : process_exit::ended;
    if (errno == EBADF || errno == EINVAL) {
        SetLastError(ERROR_INVALID_HANDLE);
        return process_exit::failed;
    }
    if (errno != ECHILD)
        return process_exit::failed;
    // Not a child (or reaped elsewhere): its descriptor still tells whether it runs.
    pollfd watched{fd, POLLIN, 0};
    int ready = 0;
    while ((ready = ::poll(&watched, 1, 0)) < 0 && errno == EINTR) {
    }
    if (ready < 0)
        return process_exit::failed;
    if (ready == 0)
        return process_exit::running_other;
    SetLastError(ECHILD);
    return process_exit::not_child;
}

}} // namespace zrpal::detail

namespace {

std::int64_t now_ms() noexcept
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) noexcept
{
    const int fd = zrpal::fd_from_handle(object);
    if (fd < 0)
        return WAIT_FAILED;
    siginfo_t info;
    switch (zrpal::detail::probe_exit(fd, &info)) {
    case zrpal::detail::process_exit::ended:
    case zrpal::detail::process_exit::not_child:
        return WAIT_OBJECT_0;
    case zrpal::detail::process_exit::failed:
        return WAIT_FAILED;
    case zrpal::detail::process_exit::running:
    case zrpal::detail::process_exit::running_other:
        break;
    }
    const bool bounded          = milliseconds != INFINITE;
    const std::int64_t deadline = bounded ? now_ms() + milliseconds : 0;
    for (;;) {
        std::int64_t left = -1;
        if (bounded) {
            left = deadline - now_ms();
            if (left < 0)
                left = 0;
            if (left > INT32_MAX)
                left = INT32_MAX;
        }
        pollfd watched{fd, POLLIN, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(left));
        if (ready > 0)
            return WAIT_OBJECT_0;
        if (ready == 0) {
            if (left == INT32_MAX)
                continue; // a time-out longer than one poll can wait
            return WAIT_TIMEOUT;
        }
        if (errno != EINTR) {
            SetLastError(static_cast<DWORD>(errno));
            return WAIT_FAILED;
        }
    }
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD code) noexcept
{
    if (code == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (process == GetCurrentProcess()) {
        *code = STILL_ACTIVE;
        return TRUE;
    }
    const int fd = zrpal::fd_from_handle(process);
    if (fd < 0)
        return FALSE;
    siginfo_t info;
    switch (zrpal::detail::probe_exit(fd, &info)) {
    case zrpal::detail::process_exit::running:
    case zrpal::detail::process_exit::running_other:
        *code = STILL_ACTIVE;
        return TRUE;
    case zrpal::detail::process_exit::not_child:
    case zrpal::detail::process_exit::failed:
        return FALSE;
    case zrpal::detail::process_exit::ended:
        break;
    }
    if (info.si_code == CLD_EXITED) {
        *code = static_cast<DWORD>(info.si_status);
        return TRUE;
    }
    DWORD terminated = 0;
    if (info.si_status == SIGKILL && zrpal::detail::remembered_termination(info.si_pid, &terminated)) {
        *code = terminated;
        return TRUE;
    }
    *code = 128 + static_cast<DWORD>(info.si_status);
    return TRUE;
}

HANDLE OpenProcess(DWORD, BOOL inherit, DWORD pid) noexcept
{
    if (pid == 0 || pid > static_cast<DWORD>(INT32_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0u));
    if (fd < 0) {
        SetLastError(errno == ESRCH ? ERROR_INVALID_PARAMETER : static_cast<DWORD>(errno));
        return nullptr;
    }
    if (!zrpal::detail::record_handle(fd, inherit != FALSE)) {
        const DWORD error = GetLastError();
        ::close(fd);
        SetLastError(error);
        return nullptr;
    }
    return zrpal::handle_from_fd(fd);
}
