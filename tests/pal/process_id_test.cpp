/*
 * Checks how a handle is turned into a process id, for the pseudo handle of this process and for
 * Linux process descriptors. A forked child serves as the second process; it is looked up while
 * alive and again after it was killed and reaped, when its descriptor must be refused.
 */
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "zrpal/windows.hpp"

namespace {

// Goes through the raw system call, so no C library wrapper is needed. Returns -1 on failure, and
// otherwise a descriptor that the caller closes.
int open_process_descriptor(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

TEST(GetPid, IsTheCallingProcessesId)
{
    EXPECT_EQ(_getpid(), ::getpid());
}

TEST(ProcessIdOf, NamesThisProcessOrTheProcessOfAProcessDescriptor)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child sleeps until it is killed, so its id stays valid during the loop below.
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    const int own = open_process_descriptor(::getpid()), of_child = open_process_descriptor(child);
    ASSERT_GE(own, 0);
    ASSERT_GE(of_child, 0);
    struct row {
        HANDLE process;
        pid_t pid;
    };
    for (const row& x : {row{GetCurrentProcess(), ::getpid()}, row{zrpal::handle_from_fd(own), ::getpid()},
                         row{zrpal::handle_from_fd(of_child), child}}) {
        SCOPED_TRACE(x.pid);
        EXPECT_EQ(zrpal::process_id_of(x.process), static_cast<DWORD>(x.pid));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Reaped: the descriptor names no process any more.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(zrpal::process_id_of(zrpal::handle_from_fd(of_child)), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    ::close(own);
    ::close(of_child);
}

TEST(ProcessIdOf, RefusesHandlesThatNameNoProcess)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // Duplicating and closing at once yields a number that was valid a moment ago and is no longer
    // open.
    const int closed = ::dup(ends[0]);
    ::close(closed);
    // INVALID_HANDLE_VALUE is GetCurrentProcess(), as on Windows.
    for (HANDLE other : {static_cast<HANDLE>(nullptr), GetCurrentThread(), zrpal::handle_from_fd(ends[0]),
                         zrpal::handle_from_fd(closed)}) {
        SCOPED_TRACE(other);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(zrpal::process_id_of(other), 0u);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    ::close(ends[0]);
    ::close(ends[1]);
}

} // namespace
