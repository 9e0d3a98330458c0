// Launches and process facts that need the platform layer's own calls to set up.
#include <gtest/gtest.h>

#include <unistd.h>

#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/system/system_error.hpp>

#include "fl/process/iopipe.hpp"
#include "fl/process/process.hpp"
#include "fl/process/process_error.hpp"
#include "fl/process/process_facts.hpp"
#include "pam_fixture.hpp"
#include "zrpal/windows.hpp"

namespace {

namespace process = foundation::core::process;
using foundation::core::sysdep::windows::absolute_path_from;

const std::string helper = ZRFL_CHILD_HELPER;

// The arguments exclude the program itself, which the command already has from its constructor.
process::command helper_command(const std::vector<std::string>& arguments)
{
    process::command cmd(helper);
    cmd.args() = arguments;
    return cmd;
}

// Returns once every copy of the pipe's write end is closed, normally when the child ends. The
// unformatted iterators keep white space, which the search for "\n5\n" style lines needs.
std::string read_all(std::istream& in)
{
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A stand-in for the module-name query: answers from `script`, one entry per call.
struct query_answer {
    // The buffer size this call must ask for. The next three are the answer: the return value, the
    // last error to leave behind and the characters put in the buffer.
    DWORD size_asked;
    DWORD result;
    DWORD error;
    const char16_t* text;
};
// The query is passed as a plain function pointer and can carry no state, so its script lives in
// these globals, which the test resets for each row.
const query_answer* script = nullptr;
std::size_t script_length  = 0;
std::size_t calls          = 0;
bool asked_as_expected     = true;

DWORD scripted_query(HMODULE module, LPWSTR buffer, DWORD size)
{
    // The count is checked first because the size test reads script[calls]. An unexpected call is
    // noted for the test and answered with 0, a failure, so the caller does not go on asking.
    if (calls >= script_length || module != nullptr || size != script[calls].size_asked) {
        asked_as_expected = false;
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const query_answer& answer = script[calls++];
    const std::u16string text  = answer.text;
    std::copy(text.begin(), text.end(), buffer);
    // Set after the copy and for successful answers too, so a row can leave a stale error beside a
    // good result.
    SetLastError(answer.error);
    return answer.result;
}

TEST(ThisProcessPath, ReadsThroughALargerBufferWhenTheFirstIsTooSmallAndFailsOnlyOnZeroOrACut)
{
    struct row {
        std::vector<query_answer> answers;
        const char16_t* path; // null: fails
        DWORD code;           // of the failure
    };
    // A result as large as the buffer means the path was cut, even with ERROR_SUCCESS as the last
    // error, as the final row shows. A cut at 4096 leads to one more query at 8192; a cut there is
    // reported as ERROR_INSUFFICIENT_BUFFER.
    const row rows[] = {
        // A last error left from before a successful call plays no part.
        {{{4096, 5, ERROR_FILE_NOT_FOUND, u"/a/b\u00e9"}}, u"/a/b\u00e9", 0},
        {{{4096, 2, ERROR_SUCCESS, u"/\U0001D11E"}}, u"/\U0001D11E", 0},
        {{{4096, 4096, ERROR_INSUFFICIENT_BUFFER, u"/cut"}, {8192, 6, ERROR_SUCCESS, u"/whole"}},
         u"/whole",
         0},
        {{{4096, 0, ERROR_ACCESS_DENIED, u""}}, nullptr, ERROR_ACCESS_DENIED},
        {{{4096, 4096, ERROR_INSUFFICIENT_BUFFER, u"/cut"}, {8192, 0, ERROR_FILE_NOT_FOUND, u""}},
         nullptr,
         ERROR_FILE_NOT_FOUND},
        {{{4096, 4096, ERROR_INSUFFICIENT_BUFFER, u"/cut"}, {8192, 8192, ERROR_SUCCESS, u"/cut"}},
         nullptr,
         ERROR_INSUFFICIENT_BUFFER},
    };
    for (const row& x : rows) {
        script            = x.answers.data();
        script_length     = x.answers.size();
        calls             = 0;
        asked_as_expected = true;
        if (x.path != nullptr) {
            EXPECT_EQ(absolute_path_from(&scripted_query), std::u16string(x.path));
        } else {
            try {
                absolute_path_from(&scripted_query);
                ADD_FAILURE() << "no failure";
            } catch (const boost::system::system_error& error) {
                EXPECT_EQ(error.code().value(), static_cast<int>(x.code));
                EXPECT_EQ(std::string(error.what()), error.code().message()) << "the system's message alone";
            }
        }
        EXPECT_TRUE(asked_as_expected);
        // Fewer calls than answers would mean the larger buffer was never tried.
        EXPECT_EQ(calls, x.answers.size());
    }
}

TEST(ProcessLaunchInternal, AnExplicitListHandsTheChildExactlyTheListedHandles)
{
    HANDLE listed_read = nullptr, listed_write = nullptr, other_read = nullptr, other_write = nullptr;
    ASSERT_TRUE(CreatePipe(&listed_read, &listed_write, nullptr, 0));
    ASSERT_TRUE(CreatePipe(&other_read, &other_write, nullptr, 0));
    // Both inheritable; only one of them is listed.
    ASSERT_TRUE(SetHandleInformation(listed_write, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
    // Pipes made with null security attributes are not inheritable, so without this the unlisted
    // handle would be absent from both rounds and prove nothing.
    ASSERT_TRUE(SetHandleInformation(other_write, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
    // An inherited descriptor keeps its number in the child, so these are the numbers to look for
    // in the child's list.
    const std::string listed_fd = std::to_string(zrpal::fd_from_handle(listed_write));
    const std::string other_fd  = std::to_string(zrpal::fd_from_handle(other_write));

    for (const bool explicit_list : {false, true}) {
        SCOPED_TRACE(explicit_list);
        process::iopipe out;
        process::context ctx;
        ctx.std_out(process::pipe_to(out));
        ctx.inherited_handles().insert(listed_write);
        ctx.explicitlyInheritHandles(explicit_list);
        process::process child(helper_command({"--fds"}), ctx);
        // Reading to the end comes before asking for the exit status, so the child cannot block on
        // a full pipe.
        const std::string fds = read_all(out);
        EXPECT_EQ(child.exit_status(), 0u);
        // The newlines on both sides make the whole line match: 5 must not be found in 15.
        EXPECT_NE(fds.find("\n" + listed_fd + "\n"), std::string::npos) << fds;
        // Without the explicit list each inheritable handle reaches the child, listed or not; with
        // it, the unlisted one must be missing.
        EXPECT_EQ(fds.find("\n" + other_fd + "\n") != std::string::npos, !explicit_list) << fds;
    }
    for (HANDLE handle : {listed_read, listed_write, other_read, other_write})
        CloseHandle(handle);
}

TEST(ProcessInternal, AChildEndedWithTheStillActiveCodeReadsAsRunning)
{
    process::process child(helper_command({"--sleep", "60000"}));
    // A second handle, opened by id, ends the child without the process object taking part.
    HANDLE const other = OpenProcess(PROCESS_ALL_ACCESS, FALSE, static_cast<DWORD>(child.id()));
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(TerminateProcess(other, STILL_ACTIVE));
    CloseHandle(other);
    // Returns because the process has ended, whatever its code. Afterwards the code alone decides,
    // and STILL_ACTIVE is the value Windows reports for a running process, so exited() stays
    // false.
    child.join();
    EXPECT_FALSE(child.exited());
    try {
        child.exit_status();
        ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "tried to read exit code for a process that is still running");
    }
}

TEST(ProcessLaunchInternal, AWrongPasswordIsABadUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "logons need root";
    const zrfl_test::pam_fixture pam = zrfl_test::pam_fixture::accepting("right");
    process::context ctx;
    ctx.user("root", "wrong");
    try {
        process::process child(helper_command({"--exit", "0"}), ctx);
        ADD_FAILURE() << "the launch succeeded";
    } catch (const process::process_bad_user& error) {
        // The text begins with a blank, quotes the program with its arguments and ends in a
        // newline.
        EXPECT_EQ(std::string(error.what()), " While attempting to execute \"" + helper +
                                                 " --exit 0\": The user name or password is incorrect\n");
    }
    // The right password starts the child.
    ctx.user("root", "right");
    process::process child(helper_command({"--exit", "5"}), ctx);
    EXPECT_EQ(child.exit_status(), 5u);
    // A user text that names no user is refused before any logon.
    ctx.user("domain\\", "right");
    // "domain\" has a domain part but nothing after the backslash, so the right password does not
    // help.
    EXPECT_THROW(process::process(helper_command({}), ctx), process::process_bad_user);
}

} // namespace
