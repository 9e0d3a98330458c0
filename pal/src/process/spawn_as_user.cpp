// CreateProcessAsUserA: the launch plan carried out by a child that shares this process's memory
// until it executes the program (clone with CLONE_VM | CLONE_VFORK), after it has taken the
// account of a logon token.
//
// Everything from the child's creation to its exec runs in the child, on a stack of its own, with
// this thread's thread pointer (so its errno is this thread's): it calls only async-signal-safe
// functions and raw system calls, allocates nothing and takes no lock. The C library's set*id
// wrappers are not used there: they signal every thread of the calling process to change their
// credentials too, which a child that shares this process's memory must never do. This thread is
// suspended meanwhile, so the child may read the plan and write its result where the parent left
// them.
#include "zrpal/security/logon.hpp"

#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "process/launch_plan.hpp"
#include "security/logon_token.hpp"
#include "zrpal/base/handle.hpp"
#include "zrpal/base/last_error.hpp"
#include "zrpal/process/create_process.hpp"

// The clone system call on a new stack (clone_child.S).
extern "C" long zrpal_clone_child(int (*run)(void*), void* stack_top, unsigned long flags,
                                  void* argument) noexcept;

namespace {

// What the child reads, and where it leaves the errno of the step that failed.
struct child_job {
    const zrpal::detail::launch_plan* plan;
    const zrpal::detail::logon_account* account;
    int error;
};

// The child's stack: enough for the plan's steps (also with the sanitizers' larger frames), below
// it one page that is never mapped.
constexpr std::size_t child_stack_size = 256 * 1024;

int child_main(void* argument) noexcept
{
    auto* job                                   = static_cast<child_job*>(argument);
    const zrpal::detail::logon_account& account = *job->account;
    int error                                   = 0;
    // The groups first, then the group, then the user: each later step needs root for the former.
    if (::syscall(SYS_setgroups, account.groups.size(), account.groups.data()) != 0 ||
        ::syscall(SYS_setresgid, account.gid, account.gid, account.gid) != 0 ||
        ::syscall(SYS_setresuid, account.uid, account.uid, account.uid) != 0)
        error = errno;
    if (error == 0)
        error = zrpal::detail::apply_in_child(*job->plan);
    if (error == 0)
        error = zrpal::detail::exec_in_child(*job->plan);
    job->error = error != 0 ? error : ENOEXEC;
    // Not _exit: a sanitizer's hook on it would run its end-of-process work in memory shared with
    // this process.
    ::syscall(SYS_exit, 127);
    return 127;
}

// Starts the child for `job`; its pid, or -1 with errno set when no child was made.
pid_t start_child(child_job& job) noexcept
{
    const long page          = ::sysconf(_SC_PAGESIZE);
    const std::size_t mapped = child_stack_size + static_cast<std::size_t>(page);
    void* memory =
        ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED)
        return -1;
    ::mprotect(memory, static_cast<std::size_t>(page), PROT_NONE);
    char* top = static_cast<char*>(memory) + mapped;

    // No handler of this process may run in the child before it has reset the handlers: they would
    // run on the memory it shares with this process.
    sigset_t all;
    sigset_t saved;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &saved);
    const long result = zrpal_clone_child(child_main, top, CLONE_VM | CLONE_VFORK | SIGCHLD, &job);
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    ::munmap(memory, mapped);
    if (result < 0) {
        errno = static_cast<int>(-result);
        return -1;
    }
    return static_cast<pid_t>(result);
}

} // namespace

BOOL CreateProcessAsUserA(HANDLE token, LPCSTR application_name, LPSTR command_line, LPSECURITY_ATTRIBUTES,
                          LPSECURITY_ATTRIBUTES, BOOL inherit_handles, DWORD creation_flags,
                          LPVOID environment, LPCSTR current_directory, LPSTARTUPINFOA startup_info,
                          LPPROCESS_INFORMATION process_information) noexcept
{
    zrpal::detail::logon_account account;
    if (!zrpal::detail::read_logon_token(token, account))
        return FALSE;
    zrpal::detail::launch_plan plan;
    if (process_information == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!plan.build(application_name, command_line, inherit_handles, creation_flags, environment,
                    current_directory, startup_info))
        return FALSE;

    child_job job{&plan, &account, 0};
    const pid_t pid = start_child(job);
    if (pid < 0) {
        SetLastError(static_cast<DWORD>(errno));
        return FALSE;
    }
    if (job.error != 0) {
        // The child has ended without executing the program: reap it and report why.
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        SetLastError(zrpal::detail::launch_error(job.error));
        return FALSE;
    }
    PROCESS_INFORMATION made{};
    if (!zrpal::detail::adopt_child(pid, &made))
        return FALSE;
    *process_information = made;
    return TRUE;
}
