#include "zrpal/process/create_process.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "base/handle_record.hpp"
#include "process/child_reaper.hpp"
#include "process/launch_plan.hpp"
#include "zrpal/base/handle.hpp"
#include "zrpal/base/last_error.hpp"

// The attribute list behind LPPROC_THREAD_ATTRIBUTE_LIST: a header and room for its attributes.
struct PROC_THREAD_ATTRIBUTE_LIST {
    struct attribute {
        DWORD_PTR id;
        PVOID value;
        SIZE_T size;
    };
    DWORD capacity;
    DWORD used;
    attribute attributes[1];
};

namespace {

SIZE_T list_size(DWORD count) noexcept
{
    return offsetof(PROC_THREAD_ATTRIBUTE_LIST, attributes) +
           static_cast<SIZE_T>(count) * sizeof(PROC_THREAD_ATTRIBUTE_LIST::attribute);
}

} // namespace

BOOL InitializeProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD count, DWORD flags,
                                       SIZE_T* size) noexcept
{
    if (size == nullptr || flags != 0 || count == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const SIZE_T needed = list_size(count);
    if (list == nullptr || *size < needed) {
        *size = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    list->capacity = count;
    list->used     = 0;
    return TRUE;
}

BOOL UpdateProcThreadAttribute(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD flags, DWORD_PTR attribute,
                               PVOID value, SIZE_T size, PVOID previous, SIZE_T* return_size) noexcept
{
    if (list == nullptr || value == nullptr || flags != 0 || previous != nullptr || return_size != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (attribute != PROC_THREAD_ATTRIBUTE_HANDLE_LIST) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (size == 0 || size % sizeof(HANDLE) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    for (DWORD i = 0; i < list->used; ++i) {
        if (list->attributes[i].id == attribute) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
    }
    if (list->used >= list->capacity) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    list->attributes[list->used++] = {attribute, value, size};
    return TRUE;
}

void DeleteProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST list) noexcept
{
    if (list != nullptr)
        list->used = 0;
}

namespace zrpal { namespace detail {

bool attribute_handle_list(const PROC_THREAD_ATTRIBUTE_LIST* list, const HANDLE** first,
                           std::size_t* count) noexcept
{
    for (DWORD i = 0; i < list->used; ++i) {
        if (list->attributes[i].id == PROC_THREAD_ATTRIBUTE_HANDLE_LIST) {
            *first = static_cast<const HANDLE*>(list->attributes[i].value);
            *count = list->attributes[i].size / sizeof(HANDLE);
            return true;
        }
    }
    return false;
}

namespace {

bool adopt_child_descriptor(int pidfd, int pid, LPPROCESS_INFORMATION info) noexcept
{
    start_reaper(); // without it, a handle closed early leaves a zombie: no reason to fail the launch
    if (!record_child(pidfd)) {
        const DWORD error = GetLastError();
        ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0u);
        siginfo_t ignored{};
        while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &ignored, WEXITED) != 0 &&
               errno == EINTR) {
        }
        ::close(pidfd);
        SetLastError(error);
        return false;
    }
    info->hProcess    = handle_from_fd(pidfd);
    info->hThread     = nullptr;
    info->dwProcessId = static_cast<DWORD>(pid);
    info->dwThreadId  = 0;
    return true;
}

} // namespace

bool adopt_child(int pid, LPPROCESS_INFORMATION info) noexcept
{
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u));
    if (pidfd < 0) {
        const DWORD error = GetLastError();
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        SetLastError(error);
        return false;
    }
    return adopt_child_descriptor(pidfd, pid, info);
}

namespace {

// The plan as posix_spawn's file actions and attributes; the spawn's error number, or 0.
int spawn(const launch_plan& plan, pid_t* pid) noexcept
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return ENOMEM;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return ENOMEM;
    }
    int error = 0;
    auto step = [&error](int result) {
        if (error == 0)
            error = result;
    };
    if (plan.directory_fd() >= 0)
        step(posix_spawn_file_actions_addfchdir_np(&actions, plan.directory_fd()));
    const int scratch = plan.scratch_base();
    for (int slot = 0; slot < 3; ++slot)
        step(posix_spawn_file_actions_adddup2(&actions, plan.standard_source(slot), scratch + slot));
    for (int slot = 0; slot < 3; ++slot)
        step(posix_spawn_file_actions_adddup2(&actions, scratch + slot, slot));
    // A descriptor moved onto itself loses its close-on-exec flag.
    for (const int fd : plan.kept())
        step(posix_spawn_file_actions_adddup2(&actions, fd, fd));
    for (const int fd : plan.closed())
        step(posix_spawn_file_actions_addclose(&actions, fd));
    step(posix_spawn_file_actions_addclosefrom_np(&actions, plan.close_from()));

    sigset_t none, pipe_signal;
    sigemptyset(&none);
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (plan.new_session())
        flags = static_cast<short>(flags | POSIX_SPAWN_SETSID);
    step(posix_spawnattr_setflags(&attributes, flags));
    step(posix_spawnattr_setsigmask(&attributes, &none));
    step(posix_spawnattr_setsigdefault(&attributes, &pipe_signal));
    if (error == 0)
        error = posix_spawn(pid, plan.program(), &actions, &attributes, plan.argv(), plan.envp());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

} // namespace

}} // namespace zrpal::detail

BOOL CreateProcessA(LPCSTR application, LPSTR command_line, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                    BOOL inherit_handles, DWORD creation_flags, LPVOID environment, LPCSTR directory,
                    LPSTARTUPINFOA startup, LPPROCESS_INFORMATION info) noexcept
{
    if (info == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    zrpal::detail::launch_plan plan;
    if (!plan.build(application, command_line, inherit_handles, creation_flags, environment, directory,
                    startup))
        return FALSE;
    pid_t pid       = 0;
    const int error = zrpal::detail::spawn(plan, &pid);
    if (error != 0) {
        SetLastError(zrpal::detail::launch_error(error));
        return FALSE;
    }
    PROCESS_INFORMATION made{};
    if (!zrpal::detail::adopt_child(pid, &made))
        return FALSE;
    *info = made;
    return TRUE;
}
