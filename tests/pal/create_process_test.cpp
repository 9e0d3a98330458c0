/*
 * Launches the helper program through CreateProcessA and checks what it received: arguments,
 * environment, directory, descriptors, signal state and session. Most tests fill child_options,
 * call run_child and parse the text the helper wrote; tests that need unusual startup records call
 * CreateProcessA themselves. ChildDescriptors prepares a parent with inheritable, private and
 * foreign descriptors. Two tests do their work in a separate process, since they replace standard
 * descriptors or launch after a fork. The order of closing matters: a pipe reader sees the end
 * only once the write ends are closed, the parent's own included.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/sanitizers.hpp"
#include "child_launch.hpp"
#include "zrpal/windows.hpp"

// The C library's list of this process's environment entries, ended by a null pointer; it is
// compared with what an inheriting child reports.
extern "C" char** environ;

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using zrpal_test::child_options;
using zrpal_test::child_result;
using zrpal_test::run_child;
using zrpal_test::zero_separated;

// Reads numbers separated by white space and stops at the first text that is not a number; empty
// text gives an empty vector.
std::vector<int> numbers(const std::string& lines)
{
    std::vector<int> values;
    std::istringstream in(lines);
    for (int value = 0; in >> value;)
        values.push_back(value);
    return values;
}

int fd_of(HANDLE handle)
{
    return zrpal::fd_from_handle(handle);
}

// A new empty folder, removed at the end.
class temporary_folder {
public:
    temporary_folder()
    {
        // mkdtemp fills in the X characters in place, so the pattern must be a writable array. The
        // result is copied into path_ before the array ends.
        char pattern[] = "/tmp/zrpal-spawn-XXXXXX";
        path_          = ::mkdtemp(pattern);
    }
    ~temporary_folder() { std::filesystem::remove_all(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

TEST(CreateProcess, TheChildReceivesEveryArgumentExactly)
{
    // These texts strain the quoting: an empty argument would vanish without quotes, and
    // backslashes before a quote or at the end would change the quote's meaning if they were not
    // doubled. The last row holds characters that a shell would expand; they must arrive
    // unchanged.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {""},
        {"a b", "", "c"},
        {"quote\"inside", "\"", "\\\"", "trailing\\", "trailing space\\", "two\\\\"},
        {"tab\there", "line\nfeed", "carriage\rreturn", "  leading and trailing  "},
        {"\xc3\xa9t\xc3\xa9", "*?$HOME;|&<>", "%PATH%"},
    };
    for (const auto& arguments : cases) {
        child_options options;
        options.arguments = {"--args", "--"};
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
        const child_result child = run_child(options);
        ASSERT_TRUE(child.created) << child.error;
        // The helper reports its whole argument list, so the program name and the two leading
        // switches are expected as well.
        std::vector<std::string> expected{ZRFL_CHILD_HELPER};
        expected.insert(expected.end(), options.arguments.begin(), options.arguments.end());
        EXPECT_THAT(zero_separated(child.out), ElementsAreArray(expected));
        EXPECT_EQ(child.exit_code, 0u);
    }
}

TEST(CreateProcess, AnEmptyCommandLineGivesTheProgramAsItsOnlyArgument)
{
    // The cast gives both elements the same type; a bare nullptr beside a string literal would
    // leave the list's type undeduced.
    for (const char* line : {static_cast<const char*>(nullptr), ""}) {
        HANDLE read_end = nullptr, write_end = nullptr;
        ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
        STARTUPINFOA startup{};
        startup.cb         = sizeof startup;
        startup.dwFlags    = STARTF_USESTDHANDLES;
        startup.hStdOutput = write_end;
        startup.hStdError  = write_end;
        // CreateProcessA takes a writable command line, so the literal is copied. For the empty
        // line, &text[0] points at the string's terminating zero.
        std::string text   = line == nullptr ? std::string() : line;
        PROCESS_INFORMATION info{};
        ASSERT_TRUE(CreateProcessA(ZRFL_CHILD_HELPER, line == nullptr ? nullptr : &text[0], nullptr, nullptr,
                                   FALSE, 0, nullptr, nullptr, &startup, &info));
        // The parent's write end has to go before read_all, which otherwise would wait forever for
        // the end of the pipe.
        CloseHandle(write_end);
        EXPECT_EQ(zrpal_test::read_all(read_end), "");
        // Starts at a value the helper does not return here, so an exit code that was never stored
        // cannot pass for 0.
        DWORD code = 99;
        EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
        EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
        EXPECT_EQ(code, 0u); // no switches: the helper only exits
        CloseHandle(info.hProcess);
    }
}

TEST(CreateProcess, TheChildReceivesExactlyTheEnvironmentBlock)
{
    struct row {
        std::string block;
        std::vector<std::string> entries;
    };
    // A block is a run of entries, each ended by a zero byte, with one more zero byte at the end.
    // The lengths are explicit because the text contains zeros: "A=1" and two zeros make 5.
    const row rows[] = {
        {std::string("\0\0", 2), {}},
        {std::string("A=1\0\0", 5), {"A=1"}},
        {std::string("A=1\0b=x y\0EMPTY=\0\0", 19), {"A=1", "b=x y", "EMPTY="}},
    };
    for (const row& x : rows) {
        child_options options;
        options.arguments        = {"--env"};
        options.environment      = x.block.data();
        const child_result child = run_child(options);
        ASSERT_TRUE(child.created) << child.error;
        EXPECT_THAT(zero_separated(child.out), ElementsAreArray(x.entries));
    }

    // No block is set, so the child takes over the parent's environment. The comparison with
    // environ covers the order of the entries too.
    child_options inherited;
    inherited.arguments      = {"--env"};
    const child_result child = run_child(inherited);
    std::vector<std::string> own;
    for (char** entry = environ; *entry != nullptr; ++entry)
        own.emplace_back(*entry);
    EXPECT_THAT(zero_separated(child.out), ElementsAreArray(own));
}

TEST(CreateProcess, TheChildStartsInTheDirectoryAndTheProgramIsFoundFromTheParents)
{
    const temporary_folder folder;
    char own[4096];
    ASSERT_NE(::getcwd(own, sizeof own), nullptr);
    // Computed from the text of the two paths: the way from the current directory to the helper.
    const std::string relative_program =
        std::filesystem::path(ZRFL_CHILD_HELPER).lexically_relative(own).string();

    struct row {
        const char* program;
        const char* directory;
        std::string expected;
    };
    // The last row joins a relative program with another starting directory. It works only if the
    // program is looked up from the parent's directory and not from the one the child is moved to.
    const row rows[] = {
        {ZRFL_CHILD_HELPER, nullptr, std::string(own) + "\n"},
        {ZRFL_CHILD_HELPER, folder.path().c_str(), folder.path() + "\n"},
        {relative_program.c_str(), folder.path().c_str(), folder.path() + "\n"},
    };
    for (const row& x : rows) {
        SCOPED_TRACE(x.program);
        child_options options;
        options.program          = x.program;
        options.directory        = x.directory;
        options.arguments        = {"--cwd"};
        const child_result child = run_child(options);
        ASSERT_TRUE(child.created) << child.error;
        EXPECT_EQ(child.out, x.expected);
    }
}

TEST(CreateProcess, AMissingProgramOrDirectoryGetsItsOwnError)
{
    const temporary_folder folder;
    const std::string plain_file = folder.path() + "/plain";
    std::ofstream(plain_file) << "not a program\n";
    const std::string locked = folder.path() + "/locked";
    ::mkdir(locked.c_str(), 0);
    // Root may enter a folder whatever its mode, so the row for the locked folder is added only
    // for other users.
    const bool root = ::geteuid() == 0;

    struct row {
        std::string program;
        const char* directory;
        DWORD error;
    };
    const std::string missing_directory = folder.path() + "/missing";
    // The rows expecting ERROR_DIRECTORY use a program that can be started, so the error can only
    // come from the directory. A path below a plain file counts as not found, just like a missing
    // name.
    std::vector<row> rows               = {
                      {folder.path() + "/missing-program", nullptr, ERROR_FILE_NOT_FOUND},
                      {plain_file + "/below-a-file", nullptr, ERROR_FILE_NOT_FOUND},
                      {plain_file, nullptr, ERROR_ACCESS_DENIED}, // not executable
                      {ZRFL_CHILD_HELPER, missing_directory.c_str(), ERROR_DIRECTORY},
                      {ZRFL_CHILD_HELPER, plain_file.c_str(), ERROR_DIRECTORY},
                      {"", nullptr, ERROR_INVALID_PARAMETER},
    };
    if (!root)
        rows.push_back({ZRFL_CHILD_HELPER, locked.c_str(), ERROR_DIRECTORY});
    for (const row& x : rows) {
        SCOPED_TRACE(x.program + " in " + (x.directory == nullptr ? "." : x.directory));
        child_options options;
        options.program          = x.program.c_str();
        options.directory        = x.directory;
        const child_result child = run_child(options);
        EXPECT_FALSE(child.created);
        EXPECT_EQ(child.error, x.error);
    }
}

// The descriptors a child sees, with the parent holding an inheritable pipe, a pipe that is not,
// and a descriptor opened by someone else without close-on-exec.
class ChildDescriptors : public ::testing::Test {
protected:
    // A fatal failure in here skips the test body, but TearDown still runs.
    void SetUp() override
    {
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        ASSERT_TRUE(CreatePipe(&inherited_read_, &inherited_write_, &inheritable, 0));
        ASSERT_TRUE(CreatePipe(&private_read_, &private_write_, nullptr, 0));
        foreign_ = ::open("/dev/null", O_RDONLY); // no O_CLOEXEC
        ASSERT_GE(foreign_, 0);
    }
    void TearDown() override
    {
        for (HANDLE handle : {inherited_read_, inherited_write_, private_read_, private_write_})
            CloseHandle(handle);
        ::close(foreign_);
    }
    // Launches the helper with --fds and returns the descriptor numbers it prints. Tests compare
    // them with the parent's numbers, because an inherited descriptor keeps its number in the
    // child.
    std::vector<int> child_descriptors(BOOL inherit, std::vector<HANDLE> list = {})
    {
        child_options options;
        options.arguments        = {"--fds"};
        options.inherit_handles  = inherit;
        options.handle_list      = std::move(list);
        const child_result child = run_child(options);
        EXPECT_TRUE(child.created) << child.error;
        return numbers(child.out);
    }

    HANDLE inherited_read_ = nullptr, inherited_write_ = nullptr;
    HANDLE private_read_ = nullptr, private_write_ = nullptr;
    int foreign_ = -1;
};

TEST_F(ChildDescriptors, WithoutInheritanceTheChildHasOnlyItsStandardDescriptors)
{
    // The pipes made by run_child must show up only as 1 and 2, not at their original numbers as
    // well.
    EXPECT_THAT(child_descriptors(FALSE), ElementsAre(0, 1, 2));
}

TEST_F(ChildDescriptors, WithInheritanceTheChildHasEveryInheritableDescriptor)
{
    // The check below asks for a superset, not for equality, because the test process may itself
    // have been started with further descriptors that are not close-on-exec.
    const std::vector<int> seen = child_descriptors(TRUE);
    EXPECT_THAT(
        seen, ::testing::IsSupersetOf({0, 1, 2, fd_of(inherited_read_), fd_of(inherited_write_), foreign_}));
    EXPECT_THAT(seen, ::testing::Not(::testing::Contains(fd_of(private_read_))));
    EXPECT_THAT(seen, ::testing::Not(::testing::Contains(fd_of(private_write_))));
    // The inherit flag stays in the table: the parent's descriptor is still close-on-exec.
    EXPECT_NE(::fcntl(fd_of(inherited_read_), F_GETFD) & FD_CLOEXEC, 0);
}

TEST_F(ChildDescriptors, AStandardHandleReachesTheChildOnlyAsItsSlotUnlessListed)
{
    // The inheritable pipe's write end as standard output: the child has it as 1, not also at its
    // own number; listed as well, it has it at both.
    struct row {
        std::vector<HANDLE> list;
        bool at_its_number;
    };
    // The first row passes the write end only as standard output; the second also names it in the
    // handle list.
    for (const row& x : {row{{}, false}, row{{inherited_write_}, true}}) {
        STARTUPINFOEXA startup{};
        startup.StartupInfo.cb         = sizeof startup;
        startup.StartupInfo.dwFlags    = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdOutput = inherited_write_;
        std::vector<char> memory;
        std::vector<HANDLE> listed = x.list;
        DWORD flags                = 0;
        zrpal_test::attach_handle_list(&startup, &memory, &listed, &flags);
        std::string line = zrpal_test::command_line({ZRFL_CHILD_HELPER, "--fds"});
        PROCESS_INFORMATION info{};
        ASSERT_TRUE(CreateProcessA(ZRFL_CHILD_HELPER, &line[0], nullptr, nullptr, TRUE, flags, nullptr,
                                   nullptr, &startup.StartupInfo, &info));
        // Read with our write end still open: the child's output ends when the child does.
        WaitForSingleObject(info.hProcess, INFINITE);
        CloseHandle(info.hProcess);
        // One read is enough, since the child has ended and its short output is already in the
        // pipe. Reading up to the end would never finish here, because the fixture still holds the
        // write end.
        char buffer[4096];
        DWORD got = 0;
        ASSERT_TRUE(ReadFile(inherited_read_, buffer, sizeof buffer, &got, nullptr));
        const std::vector<int> seen = numbers(std::string(buffer, got));
        // Counting also catches a number that is reported twice.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), fd_of(inherited_write_)), x.at_its_number ? 1 : 0);
    }
}

TEST_F(ChildDescriptors, WithAHandleListTheChildHasExactlyTheListedOnes)
{
    // Inheritance is on, yet neither the inheritable read end nor the foreign descriptor may
    // appear: the list narrows what is passed.
    EXPECT_THAT(child_descriptors(TRUE, {inherited_write_}), ElementsAre(0, 1, 2, fd_of(inherited_write_)));
    // Without inheritance the list passes nothing.
    EXPECT_THAT(child_descriptors(FALSE, {inherited_write_}), ElementsAre(0, 1, 2));
}

TEST_F(ChildDescriptors, AListedDescriptorWorksInTheChild)
{
    child_options options;
    // The parent's descriptor number goes along as text, which works because a listed descriptor
    // keeps its number in the child.
    options.arguments        = {"--write-fd", std::to_string(fd_of(inherited_write_)), "through the list"};
    options.inherit_handles  = TRUE;
    options.handle_list      = {inherited_write_};
    const child_result child = run_child(options);
    ASSERT_TRUE(child.created) << child.error;
    // The parent's write end must be closed first, or read_all would never see the end of the
    // pipe.
    CloseHandle(inherited_write_);
    // Cleared so that TearDown does not close the same handle value again, when its number may
    // already belong to another descriptor.
    inherited_write_ = nullptr;
    EXPECT_EQ(zrpal_test::read_all(inherited_read_), "through the list");
    // read_all has closed this handle, so the fixture must forget it too.
    inherited_read_ = nullptr;
}

TEST_F(ChildDescriptors, AListedHandleMustBeOpenAndInheritable)
{
    const HANDLE closed_write = zrpal::handle_from_fd(1 << 19); // far above anything open
    struct row {
        HANDLE listed;
        DWORD error;
    };
    // The two failures have their own errors: an open handle that is not inheritable is a wrong
    // parameter, while a number with nothing open behind it is an invalid handle.
    for (const row& x :
         {row{private_write_, ERROR_INVALID_PARAMETER}, row{closed_write, ERROR_INVALID_HANDLE}}) {
        child_options options;
        options.inherit_handles  = TRUE;
        options.handle_list      = {x.listed};
        const child_result child = run_child(options);
        EXPECT_FALSE(child.created);
        EXPECT_EQ(child.error, x.error);
    }
}

TEST(CreateProcess, SlotsWithoutAnOpenDescriptorBecomeTheNullDevice)
{
    HANDLE read_end = nullptr, write_end = nullptr;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
    STARTUPINFOA startup{};
    startup.cb         = sizeof startup;
    startup.dwFlags    = STARTF_USESTDHANDLES;
    // Null here and INVALID_HANDLE_VALUE for standard error are two ways of naming no descriptor.
    // The child must still find 0 and 2 open, or the next file it opened would take one of those
    // numbers.
    startup.hStdInput  = nullptr;
    startup.hStdOutput = write_end;
    startup.hStdError  = INVALID_HANDLE_VALUE;
    std::string line   = zrpal_test::command_line({ZRFL_CHILD_HELPER, "--echo-err", "--fds"});
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessA(ZRFL_CHILD_HELPER, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &info));
    CloseHandle(write_end);
    // Standard input read its end at once and standard error took the echo without failing.
    EXPECT_EQ(zrpal_test::read_all(read_end), "0\n1\n2\n");
    DWORD code = 99;
    WaitForSingleObject(info.hProcess, INFINITE);
    GetExitCodeProcess(info.hProcess, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(info.hProcess);
}

// In a forked child (exit code 0 when all went well): the parent's standard output and error are
// pipes A and B, and a child launched with them exchanged writes into the other one.
int exchange_standard_descriptors()
{
    // The return value names the step that failed: 1 for the pipes, 2 for the launch, 3 for pipe
    // A's text and 4 for pipe B's.
    int a[2], b[2];
    if (::pipe(a) != 0 || ::pipe(b) != 0 || ::dup2(a[1], 1) < 0 || ::dup2(b[1], 2) < 0)
        return 1;
    ::close(a[1]);
    ::close(b[1]);
    STARTUPINFOA startup{};
    startup.cb         = sizeof startup;
    startup.dwFlags    = STARTF_USESTDHANDLES;
    startup.hStdInput  = GetStdHandle(STD_INPUT_HANDLE);
    // Copying 2 onto 1 and then 1 onto 2 would lose pipe A, because 1 already means pipe B by the
    // second step. The launch has to keep a copy of one of them to get the exchange right.
    startup.hStdOutput = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdError  = GetStdHandle(STD_OUTPUT_HANDLE);
    std::string line = zrpal_test::command_line({ZRFL_CHILD_HELPER, "--write-out", "3", "--write-err", "5"});
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(ZRFL_CHILD_HELPER, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info))
        return 2;
    ::close(1);
    ::close(2);
    // The parent's descriptors 1 and 2 are closed by now, so a child that writes nothing ends the
    // reads instead of blocking them.
    char out_a[16] = {}, out_b[16] = {};
    const ssize_t got_a = ::read(a[0], out_a, sizeof out_a);
    const ssize_t got_b = ::read(b[0], out_b, sizeof out_b);
    WaitForSingleObject(info.hProcess, INFINITE);
    // The child wrote 3 times "o" to its output and 5 times "e" to its error. After the exchange
    // pipe A must hold the error text and pipe B the output. A failed read returns -1 and is
    // treated as empty text.
    if (std::string(out_a, static_cast<std::size_t>(got_a > 0 ? got_a : 0)) != "eeeee")
        return 3;
    if (std::string(out_b, static_cast<std::size_t>(got_b > 0 ? got_b : 0)) != "ooo")
        return 4;
    return 0;
}

TEST(CreateProcess, StandardDescriptorsMayBeExchanged)
{
    // The threadsafe style runs the test program anew for this check, instead of going on in a
    // plain fork of a process that may already have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // _Exit passes the result on without running exit handlers or static destructors.
    EXPECT_EXIT(std::_Exit(exchange_standard_descriptors()), ::testing::ExitedWithCode(0), "");
}

TEST(CreateProcess, TheChildHasAnEmptySignalMaskAndTheDefaultActionForBrokenPipes)
{
    // A blocked mask and ignored signals both survive exec, so a launch that did not reset them
    // would hand this state on to the child.
    sigset_t blocked, previous_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigaddset(&blocked, SIGTERM);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask), 0);
    struct sigaction ignore {
    }, previous_action{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous_action), 0);

    child_options options;
    options.arguments        = {"--sigstate"};
    const child_result child = run_child(options);

    ::sigaction(SIGPIPE, &previous_action, nullptr);
    // Both settings are restored before the assertions, since a failing one returns at once and
    // would leave the signals changed for later tests.
    pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    ASSERT_TRUE(child.created) << child.error;
    const std::size_t blk = child.out.find("SigBlk:");
    const std::size_t ign = child.out.find("SigIgn:");
    ASSERT_NE(blk, std::string::npos);
    ASSERT_NE(ign, std::string::npos);
    // The label is 7 characters long, so the hexadecimal mask starts after blk + 7; strtoull skips
    // the white space before it.
    EXPECT_EQ(std::strtoull(child.out.c_str() + blk + 7, nullptr, 16), 0u);
    // Signal n is bit n - 1 of the mask: SIGPIPE is 13, which gives bit 12 or 0x1000.
    EXPECT_EQ(std::strtoull(child.out.c_str() + ign + 7, nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u);
}

TEST(CreateProcess, ADetachedChildStartsANewSession)
{
    for (const DWORD flags : {DWORD{0}, DETACHED_PROCESS, DWORD{CREATE_NO_WINDOW | NORMAL_PRIORITY_CLASS}}) {
        child_options options;
        options.arguments        = {"--session"};
        options.flags            = flags;
        const child_result child = run_child(options);
        ASSERT_TRUE(child.created) << child.error;
        const pid_t session = static_cast<pid_t>(std::atoi(child.out.c_str()));
        // The leader of a new session has its own process id as session id; the other flags must
        // leave the child in the parent's session.
        if (flags == DETACHED_PROCESS)
            EXPECT_EQ(session, static_cast<pid_t>(child.info.dwProcessId));
        else
            EXPECT_EQ(session, ::getsid(0));
    }
}

TEST(CreateProcess, FillsTheProcessRecordWithACloseOnExecProcessDescriptor)
{
    const PROCESS_INFORMATION info = zrpal_test::start_child({"--exit", "0"});
    // The layer gives out no thread handle, so the process handle is the only one the caller has
    // to close.
    EXPECT_EQ(info.hThread, nullptr);
    EXPECT_EQ(info.dwThreadId, 0u);
    EXPECT_EQ(zrpal::process_id_of(info.hProcess), info.dwProcessId);
    EXPECT_NE(::fcntl(fd_of(info.hProcess), F_GETFD) & FD_CLOEXEC, 0);
    // Starts at 1 so that the expected 0 proves that the call stored a value.
    DWORD flags = 1;
    EXPECT_TRUE(GetHandleInformation(info.hProcess, &flags));
    EXPECT_EQ(flags, 0u);
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hProcess);
}

TEST(CreateProcess, MoreThanAPipeFullOnBothOutputsAtOnce)
{
    // 300000 bytes exceed the usual 65536 bytes of a Linux pipe. The child therefore blocks on one
    // output unless the other is drained at the same time, which run_child does with a second
    // thread.
    child_options writer;
    writer.arguments         = {"--write-both", "300000"};
    const child_result wrote = run_child(writer);
    ASSERT_TRUE(wrote.created) << wrote.error;
    EXPECT_EQ(wrote.out, std::string(300000, 'o'));
    EXPECT_EQ(wrote.err, std::string(300000, 'e'));

    // Here the input is larger than a pipe as well, so it must be fed while both outputs are being
    // read; otherwise parent and child would wait for each other.
    child_options echo;
    echo.arguments            = {"--echo-both"};
    echo.pipe_input           = true;
    echo.input_text           = std::string(200000, 'x');
    const child_result echoed = run_child(echo);
    EXPECT_EQ(echoed.out, echo.input_text);
    EXPECT_EQ(echoed.err, echo.input_text);
}

std::vector<std::string> open_descriptors()
{
    std::vector<std::string> names;
    // The listing itself holds a descriptor open, which is counted in each call and so does not
    // disturb a comparison of two counts.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        names.push_back(entry.path().filename().string());
    return names;
}

TEST(CreateProcess, LeavesNoDescriptorBehind)
{
    run_child(child_options{}); // the first launch in the process starts the reaper for good
    const std::size_t before = open_descriptors().size();
    for (const BOOL inherit : {FALSE, TRUE}) {
        child_options options;
        options.inherit_handles = inherit;
        options.directory       = "/";
        run_child(options);
        // The failing launch is part of the check because the error path has to give back its
        // descriptors too.
        child_options failing;
        failing.program = "/nonexistent/program";
        run_child(failing);
    }
    EXPECT_EQ(open_descriptors().size(), before);
}

// Whether process `pid` still exists (a zombie counts).
bool process_exists(DWORD pid)
{
    // A process that has ended keeps its /proc entry until it is reaped, so this turns false only
    // after reaping.
    return std::filesystem::exists("/proc/" + std::to_string(pid));
}

// Waits up to ten seconds for `pid` to disappear.
bool disappears(DWORD pid)
{
    for (int i = 0; i < 1000 && process_exists(pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Asks once more, so that a process which went away during the last pause still counts.
    return !process_exists(pid);
}

TEST(CreateProcess, NoChildStaysAZombieAfterItsHandleCloses)
{
    // Ended before the handle closes: reaped by the close.
    const PROCESS_INFORMATION ended = zrpal_test::start_child({"--exit", "3"});
    ASSERT_EQ(WaitForSingleObject(ended.hProcess, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(process_exists(ended.dwProcessId)); // a zombie until then
    EXPECT_TRUE(CloseHandle(ended.hProcess));
    // Checked without waiting, because the close itself must have reaped the child.
    EXPECT_FALSE(process_exists(ended.dwProcessId));

    // Still running when the handle closes: the close returns at once, the reaper reaps it later.
    const PROCESS_INFORMATION running = zrpal_test::start_child({"--sleep", "200"});
    EXPECT_TRUE(CloseHandle(running.hProcess));
    // This child is reaped at some moment after its end, so the check has to poll.
    EXPECT_TRUE(disappears(running.dwProcessId));
}

// A launch from a forked child of a process that has launched before (exit code 0 when well): the
// reaper runs again in the new process.
int launch_in_forked_child()
{
    // fork copies only the calling thread, so a reaper thread started by the parent does not exist
    // here. Result 1 means that the first child's wait or exit code was wrong, 2 that the second
    // child was never reaped.
    const PROCESS_INFORMATION ended = zrpal_test::start_child({"--exit", "4"});
    DWORD code                      = 0;
    if (WaitForSingleObject(ended.hProcess, INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(ended.hProcess, &code) || code != 4)
        return 1;
    CloseHandle(ended.hProcess);
    const PROCESS_INFORMATION running = zrpal_test::start_child({"--sleep", "100"});
    CloseHandle(running.hProcess);
    return disappears(running.dwProcessId) ? 0 : 2;
}

TEST(CreateProcess, LaunchesFromANewThreadAndFromAForkedChild)
{
    // Makes sure that the process has launched something before the new thread and the fork, which
    // is the situation under test.
    run_child(child_options{});
    // Written by the thread and read only after join, so no lock is needed.
    child_result from_thread;
    std::thread([&] {
        child_options options;
        options.arguments = {"--exit", "6"};
        from_thread       = run_child(options);
    }).join();
    EXPECT_TRUE(from_thread.created);
    EXPECT_EQ(from_thread.exit_code, 6u);

    if (zrfl_test::under_thread_sanitizer)
        return; // it cannot start threads in a child forked from several threads
    const pid_t forked = ::fork();
    ASSERT_GE(forked, 0);
    if (forked == 0) {
        ::alarm(20); // a regression ends the child instead of hanging it
        // _Exit keeps the forked copy from returning into the test runner and going on with the
        // remaining tests.
        std::_Exit(launch_in_forked_child());
    }
    int status = 0;
    ASSERT_EQ(::waitpid(forked, &status, 0), forked);
    // If the alarm ends the child, WIFEXITED is false, so a hang is reported as a failure.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(CreateProcess, RefusesMissingRecords)
{
    // The line has to be writable but is never run: the calls must be refused before a child
    // starts.
    std::string line = "x";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    EXPECT_FALSE(CreateProcessA(ZRFL_CHILD_HELPER, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                nullptr, &info));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(CreateProcessA(ZRFL_CHILD_HELPER, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                &startup, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // An extended record that is too short for its attribute list.
    EXPECT_FALSE(CreateProcessA(ZRFL_CHILD_HELPER, &line[0], nullptr, nullptr, TRUE,
                                EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup, &info));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

} // namespace
