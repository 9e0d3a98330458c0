// CreateProcessAsUserA: a child under the account of a logon token (root only; the token comes
// from a private PAM stack, the account is "nobody").
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_launch.hpp"
#include "pam_fixture.hpp"
#include "zrpal/base/handle.hpp"
#include "zrpal/base/handle_table.hpp"
#include "zrpal/base/last_error.hpp"
#include "zrpal/pipe/pipe.hpp"
#include "zrpal/process/create_process.hpp"
#include "zrpal/process/environment.hpp"
#include "zrpal/process/process_handle.hpp"
#include "zrpal/security/logon.hpp"

namespace {

constexpr const char* helper = ZRFL_CHILD_HELPER;

class SpawnAsUser : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "logons need root";
        auto pam = zrfl_test::pam_fixture::accepting("pw");
        ASSERT_TRUE(
            LogonUserA("nobody", ".", "pw", LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT, &token_));
    }
    void TearDown() override
    {
        if (token_ != nullptr)
            CloseHandle(token_);
    }

    // Starts `application` with `line` under the token, its standard output to a pipe whose read
    // end `*output` receives (when not null), with bInheritHandles TRUE and, when `listed` is not
    // null, a handle list of `listed` alone. The last error on failure.
    BOOL launch(const std::string& application, const std::string& line, PROCESS_INFORMATION* info,
                HANDLE* output = nullptr, const char* directory = nullptr, HANDLE token = nullptr,
                HANDLE listed = nullptr)
    {
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE read_end  = nullptr;
        HANDLE write_end = nullptr;
        EXPECT_TRUE(CreatePipe(&read_end, &write_end, &inheritable, 0));
        STARTUPINFOEXA startup{};
        startup.StartupInfo.cb         = sizeof startup;
        startup.StartupInfo.dwFlags    = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdOutput = write_end;
        startup.StartupInfo.hStdError  = GetStdHandle(STD_ERROR_HANDLE);
        std::vector<char> list_memory;
        std::vector<HANDLE> handles;
        if (listed != nullptr)
            handles.push_back(listed);
        DWORD flags = 0;
        zrpal_test::attach_handle_list(&startup, &list_memory, &handles, &flags);
        std::string writable = line;
        char environment[]   = "PATH=/usr/bin:/bin\0";
        const BOOL done      = CreateProcessAsUserA(token != nullptr ? token : token_, application.c_str(),
                                               &writable[0], nullptr, nullptr, TRUE, flags, environment,
                                               directory, &startup.StartupInfo, info);
        const DWORD error    = GetLastError();
        if (startup.lpAttributeList != nullptr)
            DeleteProcThreadAttributeList(startup.lpAttributeList);
        CloseHandle(write_end);
        if (output != nullptr && done)
            *output = read_end;
        else
            CloseHandle(read_end);
        SetLastError(error);
        return done;
    }

    HANDLE token_ = nullptr;
};

// The value of the line "name:\t..." of a /proc status text.
std::string status_field(const std::string& status, const std::string& name)
{
    std::istringstream lines(status);
    for (std::string line; std::getline(lines, line);)
        if (line.compare(0, name.size() + 1, name + ":") == 0)
            return line.substr(line.find_first_not_of(" \t", name.size() + 1));
    return "(missing)";
}

// The children of this process that exist (running or not yet reaped).
int child_count()
{
    int count  = 0;
    DIR* tasks = ::opendir("/proc/self/task");
    while (dirent* task = ::readdir(tasks)) {
        if (task->d_name[0] == '.')
            continue;
        std::ifstream children(std::string("/proc/self/task/") + task->d_name + "/children");
        for (long pid; children >> pid;)
            ++count;
    }
    ::closedir(tasks);
    return count;
}

DWORD exit_code_of(const PROCESS_INFORMATION& info)
{
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 30000), WAIT_OBJECT_0);
    DWORD code = STILL_ACTIVE;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_TRUE(CloseHandle(info.hProcess));
    return code;
}

TEST_F(SpawnAsUser, TheChildRunsUnderTheTokensAccountWithoutCapabilities)
{
    PROCESS_INFORMATION info{};
    HANDLE output = nullptr;
    ASSERT_TRUE(launch("/bin/cat", "/bin/cat /proc/self/status", &info, &output)) << GetLastError();
    const std::string status = zrpal_test::read_all(output);
    EXPECT_EQ(status_field(status, "Uid"), "65534\t65534\t65534\t65534");
    EXPECT_EQ(status_field(status, "Gid"), "65534\t65534\t65534\t65534");
    // Root's own groups are gone: only the account's.
    EXPECT_EQ(status_field(status, "Groups"), "65534 ");
    EXPECT_EQ(status_field(status, "CapPrm"), "0000000000000000");
    EXPECT_EQ(status_field(status, "CapEff"), "0000000000000000");
    EXPECT_EQ(exit_code_of(info), 0u);
}

TEST_F(SpawnAsUser, TheChildGetsWhatCreateProcessGives)
{
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE listed_read  = nullptr;
    HANDLE listed_write = nullptr;
    ASSERT_TRUE(CreatePipe(&listed_read, &listed_write, &inheritable, 0));
    PROCESS_INFORMATION info{};
    HANDLE output = nullptr;
    ASSERT_TRUE(launch(helper, std::string(helper) + " --cwd --fds --exit 7", &info, &output, "/", nullptr,
                       listed_write))
        << GetLastError();
    EXPECT_NE(info.hProcess, nullptr);
    EXPECT_EQ(info.hThread, nullptr);
    EXPECT_GT(info.dwProcessId, 0u);
    // The directory, descriptors 0-2 and the listed one only: neither the token nor any other
    // descriptor of this process, inheritable or not.
    const std::string listed_fd = std::to_string(zrpal::fd_from_handle(listed_write));
    EXPECT_EQ(zrpal_test::read_all(output), "/\n0\n1\n2\n" + listed_fd + "\n");
    EXPECT_EQ(exit_code_of(info), 7u);
    CloseHandle(listed_read);
    CloseHandle(listed_write);
}

volatile sig_atomic_t handled = 0;

// The child resets the handlers it finds before it executes the program; this process's own
// handlers, which the child saw in the memory they share, stay as they were.
TEST_F(SpawnAsUser, LeavesThisProcesssSignalHandlersAlone)
{
    struct sigaction action {};
    struct sigaction saved {};
    action.sa_handler = [](int) { handled = 1; };
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &saved), 0);
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(launch(helper, helper, &info)) << GetLastError();
    EXPECT_EQ(exit_code_of(info), 0u);
    handled = 0;
    ::raise(SIGUSR1);
    EXPECT_EQ(handled, 1);
    ::sigaction(SIGUSR1, &saved, nullptr);
}

TEST_F(SpawnAsUser, ReportsWhatFailedInTheChild)
{
    char folder[] = "/tmp/zrfl-as-user-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string root_only_program = std::string(folder) + "/root-only";
    std::ofstream(root_only_program) << "#!/bin/sh\nexit 0\n";
    ::chmod(root_only_program.c_str(), 0700);
    const std::string open_program = std::string(folder) + "/open";
    std::ofstream(open_program) << "#!/bin/sh\nexit 0\n";
    ::chmod(open_program.c_str(), 0755);
    // The folder itself: root only; the program in it cannot be reached.
    const std::string closed_folder = std::string(folder) + "/closed";
    ::mkdir(closed_folder.c_str(), 0700);
    ::chmod(folder, 0755);

    struct {
        std::string program;
        const char* directory;
        DWORD expected;
    } const cases[] = {
        {std::string(folder) + "/missing", nullptr, ERROR_FILE_NOT_FOUND},
        {root_only_program, nullptr, ERROR_ACCESS_DENIED},
        {open_program, closed_folder.c_str(), ERROR_ACCESS_DENIED},
        {open_program, "/zrfl-missing-directory", ERROR_DIRECTORY},
    };
    const int children = child_count();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program + " in " + (c.directory ? c.directory : "."));
        PROCESS_INFORMATION info{};
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(launch(c.program, c.program, &info, nullptr, c.directory));
        EXPECT_EQ(GetLastError(), c.expected);
        EXPECT_EQ(info.hProcess, nullptr);
        EXPECT_EQ(child_count(), children); // the failed child is reaped, no zombie stays
    }
    // The same program runs where the account may enter.
    PROCESS_INFORMATION info{};
    EXPECT_TRUE(launch(open_program, open_program, &info, nullptr, folder)) << GetLastError();
    if (info.hProcess != nullptr) {
        EXPECT_EQ(exit_code_of(info), 0u);
    }

    ::unlink(root_only_program.c_str());
    ::unlink(open_program.c_str());
    ::rmdir(closed_folder.c_str());
    ::rmdir(folder);
}

TEST_F(SpawnAsUser, RefusesAHandleThatIsNoToken)
{
    HANDLE read_end  = nullptr;
    HANDLE write_end = nullptr;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
    HANDLE closed = nullptr;
    {
        auto pam = zrfl_test::pam_fixture::accepting("pw");
        ASSERT_TRUE(
            LogonUserA("nobody", ".", "pw", LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT, &closed));
        ASSERT_TRUE(CloseHandle(closed));
    }
    const int children = child_count();
    for (HANDLE not_a_token : {read_end, closed, GetStdHandle(STD_ERROR_HANDLE), INVALID_HANDLE_VALUE}) {
        PROCESS_INFORMATION info{};
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(launch(helper, helper, &info, nullptr, nullptr, not_a_token));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    EXPECT_EQ(child_count(), children);
    CloseHandle(read_end);
    CloseHandle(write_end);
}

} // namespace
