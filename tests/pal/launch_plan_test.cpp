// The launch plan carried out by a child of our own (as a child made with clone carries it out),
// instead of by posix_spawn: the child must come out the same.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "child_launch.hpp"
#include "process/launch_plan.hpp"
#include "zrpal/windows.hpp"

namespace {

// What one run gave. While built is false no child was started, and out and status keep their
// initial values. status is the raw value from waitpid, to be read with WIFEXITED and WEXITSTATUS.
struct plan_run {
    bool built = false;
    std::string out;
    int status = -1;
};

// Builds the plan in the parent, then forks a child that only applies and executes it.
plan_run run_plan(const std::vector<std::string>& arguments, BOOL inherit, std::vector<HANDLE> listed,
                  const char* directory, DWORD flags, const char* environment = nullptr)
{
    plan_run run;
    HANDLE read_end = nullptr, write_end = nullptr;
    // Made without attributes, so neither end is inheritable. The write end must reach the child
    // only because it is named as its standard output.
    EXPECT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
    STARTUPINFOEXA startup{};
    startup.StartupInfo.cb         = sizeof startup;
    startup.StartupInfo.dwFlags    = STARTF_USESTDHANDLES;
    // No standard input is given. The child still has a descriptor 0, as the --fds rows below
    // expect.
    startup.StartupInfo.hStdInput  = nullptr;
    startup.StartupInfo.hStdOutput = write_end;
    startup.StartupInfo.hStdError  = GetStdHandle(STD_ERROR_HANDLE);
    std::vector<char> memory;
    // memory and listed live to the end of this function, so whatever startup refers to is still
    // there when build reads it. flags is passed by address and must be read by build only after
    // this call.
    zrpal_test::attach_handle_list(&startup, &memory, &listed, &flags);
    // The program's own path comes first, as argv[0], ahead of the caller's arguments.
    std::vector<std::string> all{ZRFL_CHILD_HELPER};
    all.insert(all.end(), arguments.begin(), arguments.end());
    const std::string line = zrpal_test::command_line(all);
    zrpal::detail::launch_plan plan;
    run.built = plan.build(ZRFL_CHILD_HELPER, line.c_str(), inherit, flags, const_cast<char*>(environment),
                           directory, &startup.StartupInfo);
    if (run.built) {
        const pid_t child = ::fork();
        if (child == 0) {
            // The child applies the plan and then executes it. If either step fails it reaches
            // _exit(126), which skips the exit handlers and stream buffers copied from the parent,
            // and the parent sees status 126.
            const int applied = zrpal::detail::apply_in_child(plan);
            if (applied == 0)
                zrpal::detail::exec_in_child(plan);
            ::_exit(126);
        }
        // The parent's copy of the write end must go first: reading to the end stops only when no
        // write end is left open.
        CloseHandle(write_end);
        // Read before waiting: a child with more output than the pipe holds would block in write
        // while the parent blocked in waitpid.
        run.out = zrpal_test::read_all(read_end);
        ::waitpid(child, &run.status, 0);
    } else {
        CloseHandle(write_end);
        CloseHandle(read_end);
    }
    return run;
}

TEST(LaunchPlan, AChildOfOurOwnGetsTheArgumentsEnvironmentAndDirectory)
{
    // The explicit length keeps the embedded nulls: 4 bytes for A=1, 12 for B=two words, 1 for the
    // empty string that ends the block, and the literal's own terminator as the 18th.
    const std::string block("A=1\0B=two words\0\0", 18);
    // The space, the empty argument, the quote and the trailing backslash are the cases that a
    // Windows command line must quote to survive being split again.
    const plan_run run = run_plan({"--args", "--env", "--cwd", "--", "a b", "", "q\"uote\\"}, FALSE, {}, "/",
                                  0, block.c_str());
    ASSERT_TRUE(run.built);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    EXPECT_THAT(zrpal_test::zero_separated(run.out),
                ::testing::ElementsAre(ZRFL_CHILD_HELPER, "--args", "--env", "--cwd", "--", "a b", "",
                                       "q\"uote\\", "A=1", "B=two words", "/\n"));
}

TEST(LaunchPlan, AChildOfOurOwnKeepsExactlyTheListedDescriptors)
{
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE listed_read = nullptr, listed_write = nullptr, other_read = nullptr, other_write = nullptr;
    ASSERT_TRUE(CreatePipe(&listed_read, &listed_write, &inheritable, 0));
    // Both pipes are inheritable, so only the list can keep this one out of the child.
    ASSERT_TRUE(CreatePipe(&other_read, &other_write, &inheritable, 0));
    const std::string listed = std::to_string(zrpal::fd_from_handle(listed_write));
    struct row {
        BOOL inherit;
        std::vector<HANDLE> list;
        std::string fds;
    };
    // Without inheritance the child has just its three standard descriptors. With a list it has
    // the listed one as well, under the number it had in the parent.
    for (const row& x :
         {row{FALSE, {}, "0\n1\n2\n"}, row{TRUE, {listed_write}, "0\n1\n2\n" + listed + "\n"}}) {
        const plan_run run = run_plan({"--fds"}, x.inherit, x.list, nullptr, 0);
        ASSERT_TRUE(run.built);
        EXPECT_EQ(run.out, x.fds);
    }
    // Without a list: every inheritable descriptor (and those others opened without close-on-exec).
    const plan_run run = run_plan({"--fds"}, TRUE, {}, nullptr, 0);
    // The newlines on both sides make the match exact, so that 4 is not found inside 14.
    // Descriptor 0 is on the first line, so each higher number has a newline before it.
    for (HANDLE handle : {listed_read, listed_write, other_read, other_write})
        EXPECT_NE(run.out.find("\n" + std::to_string(zrpal::fd_from_handle(handle)) + "\n"),
                  std::string::npos)
            << run.out;
    for (HANDLE handle : {listed_read, listed_write, other_read, other_write})
        CloseHandle(handle);
}

TEST(LaunchPlan, AChildOfOurOwnHasDefaultSignalsAndItsOwnSession)
{
    sigset_t blocked, previous_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    // A blocked signal and an ignored one both survive fork and exec, so the child has the
    // defaults only if the plan resets them.
    pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask);
    struct sigaction ignore {
    }, previous_action{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous_action);
    const plan_run run = run_plan({"--sigstate", "--session"}, FALSE, {}, nullptr, DETACHED_PROCESS);
    ::sigaction(SIGPIPE, &previous_action, nullptr);
    // The mask and the action are restored before the first ASSERT, which could leave the test
    // early and pass them on to later tests.
    pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    ASSERT_TRUE(run.built);
    EXPECT_NE(run.out.find("SigBlk:\t0000000000000000\n"), std::string::npos) << run.out;
    const std::size_t ignored = run.out.find("SigIgn:");
    ASSERT_NE(ignored, std::string::npos);
    // The 7 skips "SigIgn:", and strtoull skips the tab after it. Signal n is bit n - 1 of the
    // mask, so SIGPIPE, 13, is 0x1000.
    EXPECT_EQ(std::strtoull(run.out.c_str() + ignored + 7, nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u);
    // The session is the last line. Searching from size - 2 steps over the final newline and finds
    // the one before the number, so "...\n4711\n" gives 4711.
    EXPECT_NE(std::atoi(run.out.c_str() + run.out.rfind("\n", run.out.size() - 2) + 1), ::getsid(0));
}

} // namespace
