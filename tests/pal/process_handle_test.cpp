/*
 * Starts real child processes and drives them through the Win32-style process calls, checking
 * waits, exit codes, termination and opening by process id. start_child supplies the child and its
 * handle; the tests then wait for the end, read the code through exit_code_of and close the
 * handle. Order matters: the final code can be read once the wait has returned WAIT_OBJECT_0, and
 * before that the answer is STILL_ACTIVE. Children that sleep for 100000 ms have to be terminated
 * by the test itself, or they would outlive it.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "child_launch.hpp"
#include "zrpal/windows.hpp"

namespace {

using zrpal_test::start_child;

DWORD exit_code_of(HANDLE process)
{
    // Preset to a value that no test expects, so a call that succeeds without writing the code
    // still shows up in the caller's comparison.
    DWORD code = 0xDEADu;
    EXPECT_TRUE(GetExitCodeProcess(process, &code)) << GetLastError();
    return code;
}

TEST(GetExitCodeProcess, GivesTheExitCodeOrTheShellsCodeOfTheSignal)
{
    struct row {
        std::vector<std::string> arguments;
        DWORD code;
    };
    // A Linux exit status keeps the low 8 bits: 259 is 0x103, so the child ends with 3. That also
    // keeps it apart from STILL_ACTIVE, which is 259. Death by signal n is reported as 128 + n, as
    // a shell does, so signal 15 gives 143.
    const std::vector<row> rows = {
        {{"--exit", "0"}, 0},         {{"--exit", "3"}, 3},           {{"--exit", "255"}, 255},
        {{"--exit", "259"}, 3},       {{"--signal", "15"}, 128 + 15}, {{"--signal", "9"}, 128 + 9},
        {{"--signal", "2"}, 128 + 2},
    };
    for (const row& x : rows) {
        SCOPED_TRACE(x.arguments[1]);
        const PROCESS_INFORMATION child = start_child(x.arguments);
        ASSERT_EQ(WaitForSingleObject(child.hProcess, INFINITE), WAIT_OBJECT_0);
        EXPECT_EQ(exit_code_of(child.hProcess), x.code);
        EXPECT_EQ(exit_code_of(child.hProcess), x.code); // reading it does not reap it
        CloseHandle(child.hProcess);
    }
}

TEST(WaitForSingleObject, TimesOutWhileTheChildRunsAndReturnsOnceItEnded)
{
    const PROCESS_INFORMATION child = start_child({"--sleep", "100000"});
    // A timeout of 0 polls once and returns, while 30 makes the call block for a while; both must
    // report the running child as a timeout.
    EXPECT_EQ(WaitForSingleObject(child.hProcess, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(child.hProcess, 30), WAIT_TIMEOUT);
    EXPECT_EQ(exit_code_of(child.hProcess), STILL_ACTIVE);
    ASSERT_TRUE(TerminateProcess(child.hProcess, 1));
    EXPECT_EQ(WaitForSingleObject(child.hProcess, INFINITE), WAIT_OBJECT_0);
    // The end of a process is a lasting state: a second wait with no time to spend still succeeds,
    // because the first one did not use the event up.
    EXPECT_EQ(WaitForSingleObject(child.hProcess, 0), WAIT_OBJECT_0);
    EXPECT_EQ(exit_code_of(child.hProcess), 1u);
    CloseHandle(child.hProcess);
}

TEST(WaitForSingleObject, TwoThreadsWaitForOneChildAndBothReadItsCode)
{
    const PROCESS_INFORMATION child = start_child({"--sleep", "100", "--exit", "5"});
    std::vector<std::thread> waiters;
    // Atomic because both waiters may count at the same moment. The total reaches 2 when the two
    // threads both got the end and the code 5, so neither took the result away from the other.
    std::atomic<int> seen{0};
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back([&] {
            if (WaitForSingleObject(child.hProcess, INFINITE) == WAIT_OBJECT_0 &&
                exit_code_of(child.hProcess) == 5)
                ++seen;
        });
    for (auto& waiter : waiters)
        waiter.join();
    EXPECT_EQ(seen.load(), 2);
    CloseHandle(child.hProcess);
}

// Does nothing on purpose. Its presence replaces the default action of SIGUSR1, which would end
// the test program, and leaves the interrupted system call as the one effect.
void on_signal(int) {}

TEST(WaitForSingleObject, AnInterruptedWaitGoesOnForTheTimeLeft)
{
    struct sigaction action {
    }, previous{};
    action.sa_handler = on_signal; // no SA_RESTART: poll fails with EINTR
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    struct row {
        const char* sleep_ms;
        DWORD timeout;
        DWORD result;
    };
    // The signals stop after about 100 ms, well before either row is due to finish. In the first
    // row the child ends by itself after 300 ms and the endless wait must see it; in the second
    // the child goes on sleeping and the wait must run into its 300 ms timeout.
    for (const row& x : {row{"300", INFINITE, WAIT_OBJECT_0}, row{"100000", 300, WAIT_TIMEOUT}}) {
        const PROCESS_INFORMATION child = start_child({"--sleep", x.sleep_ms});
        // Both values are written by the waiting thread and read by this one, hence the atomics.
        // The result is stored before done, so done never announces a result that is still
        // missing.
        std::atomic<DWORD> result{0xDEADu};
        std::atomic<bool> done{false};
        std::thread waiter([&] {
            result = WaitForSingleObject(child.hProcess, x.timeout);
            done   = true;
        });
        const pthread_t waiting = waiter.native_handle();
        for (int i = 0; i < 5 && !done; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // The waiter may end between this check and the signal. It has not been joined yet, so
            // its thread id still stands for it.
            if (!done)
                pthread_kill(waiting, SIGUSR1);
        }
        waiter.join();
        EXPECT_EQ(result.load(), x.result);
        // In the first row the child has ended already and this call is refused, which is fine
        // here. In the second it ends the sleeper, so the wait below cannot hang.
        TerminateProcess(child.hProcess, 1);
        WaitForSingleObject(child.hProcess, INFINITE);
        CloseHandle(child.hProcess);
    }
    ::sigaction(SIGUSR1, &previous, nullptr);
}

TEST(TerminateProcess, EndsAChildWithTheCodeAndRefusesOneThatEndedAlready)
{
    const PROCESS_INFORMATION child = start_child({"--sleep", "100000"});
    // The code is wider than the 8 bits of a Linux exit status, so reading it back whole shows
    // that the layer keeps the terminating code itself.
    ASSERT_TRUE(TerminateProcess(child.hProcess, 0xC0FFEEu));
    ASSERT_EQ(WaitForSingleObject(child.hProcess, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(exit_code_of(child.hProcess), 0xC0FFEEu);
    // Ended but not reaped: the kernel would accept a signal, the layer refuses.
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(TerminateProcess(child.hProcess, 1));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // The refused call asked for code 1; the code of the first termination must survive it.
    EXPECT_EQ(exit_code_of(child.hProcess), 0xC0FFEEu);
    CloseHandle(child.hProcess);

    const PROCESS_INFORMATION ended = start_child({"--exit", "0"});
    ASSERT_EQ(WaitForSingleObject(ended.hProcess, INFINITE), WAIT_OBJECT_0);
    EXPECT_FALSE(TerminateProcess(ended.hProcess, 1));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(exit_code_of(ended.hProcess), 0u);
    CloseHandle(ended.hProcess);
}

TEST(ProcessHandles, RefuseHandlesThatAreNoProcessDescriptors)
{
    HANDLE read_end = nullptr, write_end = nullptr;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
    // A null handle, the pseudo handle of a thread and an open descriptor of a pipe: the last one
    // shows that being a valid descriptor is not enough.
    for (HANDLE other : {static_cast<HANDLE>(nullptr), GetCurrentThread(), read_end}) {
        // Cleared before every call, so that an error left by the previous refusal cannot pass for
        // the one expected now.
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        DWORD code = 0;
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(GetExitCodeProcess(other, &code));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(TerminateProcess(other, 1));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    CloseHandle(read_end);
    CloseHandle(write_end);
    // The handle is good here and the missing output pointer is at fault, so the error differs
    // from the one in the loop.
    EXPECT_FALSE(GetExitCodeProcess(GetCurrentProcess(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(OpenProcess, OpensTheCallingProcessAndChildrenAndRefusesMissingOnes)
{
    // A real handle to the running test, unlike the pseudo handle of GetCurrentProcess. It has to
    // be closed, and it reports the process as active.
    const HANDLE self = OpenProcess(PROCESS_ALL_ACCESS, FALSE, static_cast<DWORD>(::getpid()));
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(exit_code_of(self), STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(self, 0), WAIT_TIMEOUT);
    EXPECT_EQ(zrpal::process_id_of(self), static_cast<DWORD>(::getpid()));
    PROCESS_MEMORY_COUNTERS counters{};
    EXPECT_TRUE(K32GetProcessMemoryInfo(self, &counters, sizeof counters));
    EXPECT_GT(counters.WorkingSetSize, 0u);
    CloseHandle(self);

    // A second handle of a child: it reads the exit, and closing it does not reap the child.
    const PROCESS_INFORMATION child = start_child({"--exit", "9"});
    const HANDLE second             = OpenProcess(PROCESS_ALL_ACCESS, TRUE, child.dwProcessId);
    ASSERT_NE(second, nullptr);
    DWORD flags = 0;
    EXPECT_TRUE(GetHandleInformation(second, &flags));
    // The second argument of OpenProcess was TRUE, so the handle must carry the inherit flag and
    // no other.
    EXPECT_EQ(flags, HANDLE_FLAG_INHERIT);
    EXPECT_EQ(WaitForSingleObject(second, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(exit_code_of(second), 9u);
    CloseHandle(second);
    EXPECT_EQ(exit_code_of(child.hProcess), 9u);
    CloseHandle(child.hProcess);

    // Id 0 names no process that can be opened, and 0x7FFFFFF0 is a positive pid_t far above the
    // highest id Linux hands out (4194304).
    for (const DWORD missing : {DWORD{0}, DWORD{0x7FFFFFF0u}}) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(OpenProcess(PROCESS_ALL_ACCESS, FALSE, missing), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
}

TEST(TerminateProcess, EndsTheCallingProcessThroughItsOwnProcessDescriptor)
{
    // This style runs the binary anew for the death test, so the statement does not start in a
    // fork of a process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in the death test's child, so getpid names that child and not the test
    // runner. Exit code 99 would mean that TerminateProcess came back; 7 means that it ended its
    // caller.
    EXPECT_EXIT(TerminateProcess(OpenProcess(PROCESS_ALL_ACCESS, FALSE, static_cast<DWORD>(::getpid())), 7);
                std::_Exit(99), ::testing::ExitedWithCode(7), "");
}

} // namespace
