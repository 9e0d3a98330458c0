#include "zrpal/process/terminate_process.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "process/child_reaper.hpp"
#include "process/process_exit.hpp"
#include "zrpal/base/last_error.hpp"
#include "zrpal/process/process_id.hpp"
#include "zrpal/thread/thread.hpp"

namespace {

[[noreturn]] void end_this_process(UINT code) noexcept
{
    const int status = (code & 0xFFu) != 0 ? static_cast<int>(code & 0xFFu) : code != 0 ? 1 : 0;
    ::_exit(status);
}

} // namespace

BOOL TerminateProcess(HANDLE process, UINT code) noexcept
{
    if (process == GetCurrentProcess())
        end_this_process(code);
    const int fd = zrpal::fd_from_handle(process);
    if (fd < 0)
        return FALSE;
    siginfo_t info;
    const zrpal::detail::process_exit state = zrpal::detail::probe_exit(fd, &info);
    if (state == zrpal::detail::process_exit::failed)
        return FALSE;
    if (state != zrpal::detail::process_exit::running &&
        state != zrpal::detail::process_exit::running_other) {
        SetLastError(ERROR_ACCESS_DENIED); // what ending an ended process gives
        return FALSE;
    }
    const DWORD pid = zrpal::process_id_of(process);
    if (pid == 0) {
        SetLastError(ERROR_ACCESS_DENIED); // ended and reaped meanwhile
        return FALSE;
    }
    if (static_cast<int>(pid) == ::getpid())
        end_this_process(code);
    // Only a child's exit code can be read back, and only a child's record is dropped when it is reaped.
    const bool remembered = state == zrpal::detail::process_exit::running &&
                            zrpal::detail::remember_termination(static_cast<int>(pid), code);
    if (::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0u) != 0) {
        const int error = errno;
        if (remembered)
            zrpal::detail::forget_termination(static_cast<int>(pid));
        SetLastError(error == ESRCH || error == EPERM ? ERROR_ACCESS_DENIED : static_cast<DWORD>(error));
        return FALSE;
    }
    return TRUE;
}
