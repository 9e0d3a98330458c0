// The handle table: inherit flags kept beside close-on-exec descriptors, and closing handles.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "zrpal/windows.hpp"

namespace {

// Needs an open handle: for a closed descriptor fcntl returns -1, whose set bits would read as
// true.
bool close_on_exec(HANDLE handle)
{
    return (::fcntl(zrpal::fd_from_handle(handle), F_GETFD) & FD_CLOEXEC) != 0;
}

DWORD inherit_flag(HANDLE handle)
{
    // Starts from a value that is neither 0 nor HANDLE_FLAG_INHERIT, so a call that leaves it
    // unwritten cannot pass for an answer.
    DWORD flags = 0xFFu;
    EXPECT_EQ(GetHandleInformation(handle, &flags), TRUE);
    return flags;
}

TEST(GetHandleInformation, FollowsTheTableAndElseTheDescriptorsOwnFlag)
{
    // The last member is bInheritHandle: TRUE asks for both pipe ends to be inheritable.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end  = nullptr;
    HANDLE write_end = nullptr;
    ASSERT_EQ(CreatePipe(&read_end, &write_end, &inheritable, 0), TRUE);
    EXPECT_EQ(inherit_flag(read_end), HANDLE_FLAG_INHERIT);
    EXPECT_EQ(inherit_flag(write_end), HANDLE_FLAG_INHERIT);
    EXPECT_TRUE(close_on_exec(read_end) && close_on_exec(write_end)) << "never cleared in the parent";

    // A descriptor the table does not know: FD_CLOEXEC decides.
    const int plain = ::dup(0);
    ASSERT_GE(plain, 0);
    // dup leaves FD_CLOEXEC off the copy, so the descriptor counts as inheritable until the flag
    // is set below.
    EXPECT_EQ(inherit_flag(zrpal::handle_from_fd(plain)), HANDLE_FLAG_INHERIT);
    ::fcntl(plain, F_SETFD, FD_CLOEXEC);
    EXPECT_EQ(inherit_flag(zrpal::handle_from_fd(plain)), 0u);
    ::close(plain);

    // An entry left by a descriptor closed behind the layer's back does not apply to the object
    // that takes its number next.
    const int number = zrpal::fd_from_handle(read_end);
    ::close(number);
    // The pipe took its numbers before plain did, so read_end's number is the lowest one free now.
    const int reused = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(reused, number) << "the lowest free number is taken again";
    // The handle value is the same as before but now stands for /dev/null. The pipe's entry said
    // inheritable, yet the answer must come from the new descriptor's FD_CLOEXEC.
    EXPECT_EQ(inherit_flag(read_end), 0u);
    ::close(reused);
    EXPECT_EQ(CloseHandle(write_end), TRUE);
}

TEST(SetHandleInformation, TableOfCases)
{
    HANDLE read_end  = nullptr;
    HANDLE write_end = nullptr;
    ASSERT_EQ(CreatePipe(&read_end, &write_end, nullptr, 0), TRUE);
    EXPECT_EQ(inherit_flag(read_end), 0u) << "not inheritable without attributes";
    // The rows share one handle and run in order. The first sets the flag, the next three must
    // leave it set, and the last clears it. The fourth row's mask would also clear the inherit
    // flag, so its failure must leave the whole request undone, not just the unsupported half.
    const struct {
        DWORD mask;
        DWORD flags;
        BOOL result;
        DWORD error;
        DWORD flag_after;
    } table[] = {
        {HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT, TRUE, 0, HANDLE_FLAG_INHERIT},
        {0, 0, TRUE, 0, HANDLE_FLAG_INHERIT},                              // nothing in the mask: unchanged
        {HANDLE_FLAG_PROTECT_FROM_CLOSE, 0, TRUE, 0, HANDLE_FLAG_INHERIT}, // cleared: nothing to do
        {HANDLE_FLAG_INHERIT | HANDLE_FLAG_PROTECT_FROM_CLOSE, HANDLE_FLAG_PROTECT_FROM_CLOSE, FALSE,
         ERROR_NOT_SUPPORTED, HANDLE_FLAG_INHERIT},
        {HANDLE_FLAG_INHERIT, 0, TRUE, 0, 0},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(testing::Message() << "mask " << row.mask << " flags " << row.flags);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(SetHandleInformation(read_end, row.mask, row.flags), row.result);
        // The last error has a meaning only after a failure, so the error column is not read for
        // rows that succeed.
        if (!row.result) {
            EXPECT_EQ(GetLastError(), row.error);
        }
        EXPECT_EQ(inherit_flag(read_end), row.flag_after);
        // Whatever the inherit flag says, the descriptor itself stays close-on-exec. Only the
        // table's record changes.
        EXPECT_TRUE(close_on_exec(read_end));
    }
    EXPECT_EQ(CloseHandle(read_end), TRUE);
    EXPECT_EQ(CloseHandle(write_end), TRUE);
}

TEST(HandleInformation, RefusesHandlesWithoutAnOpenDescriptor)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    ::close(fds[1]);
    // A well-formed handle whose descriptor was just closed. Nothing may open a descriptor between
    // here and the loop, or the number could be valid again.
    const HANDLE closed = zrpal::handle_from_fd(fds[0]);
    DWORD flags         = 0;
    for (HANDLE handle : {HANDLE(nullptr), INVALID_HANDLE_VALUE, closed}) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(GetHandleInformation(handle, &flags), FALSE);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT), FALSE);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    // Here the handle is good and only the output pointer is null, so the error names the
    // parameter and not the handle.
    EXPECT_EQ(GetHandleInformation(GetStdHandle(STD_ERROR_HANDLE), nullptr), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(CloseHandle, TableOfCases)
{
    HANDLE read_end  = nullptr;
    HANDLE write_end = nullptr;
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    ASSERT_EQ(CreatePipe(&read_end, &write_end, &inheritable, 0), TRUE);
    // The order of rows matters: read_end is closed by the first row and must be refused by the
    // second. GetCurrentProcess() and INVALID_HANDLE_VALUE are both -1, and closing that value
    // succeeds, while the null handle is an error.
    const struct {
        const char* what;
        HANDLE handle;
        BOOL result;
        DWORD error;
    } table[] = {
        {"an open pipe end", read_end, TRUE, 0},
        {"the same end again", read_end, FALSE, ERROR_INVALID_HANDLE},
        {"the null handle", nullptr, FALSE, ERROR_INVALID_HANDLE},
        {"the process pseudo-handle", GetCurrentProcess(), TRUE, 0},
        {"INVALID_HANDLE_VALUE", INVALID_HANDLE_VALUE, TRUE, 0},
        {"the other end", write_end, TRUE, 0},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(CloseHandle(row.handle), row.result);
        if (!row.result) {
            EXPECT_EQ(GetLastError(), row.error);
        }
    }
    // The closed end's entry is gone: a new descriptor at its number is not inheritable.
    const int reused = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reused, 0);
    // The pipe was created inheritable, while this descriptor has O_CLOEXEC. With no entry in the
    // table for it, its own flag decides and the answer is 0.
    EXPECT_EQ(inherit_flag(zrpal::handle_from_fd(reused)), 0u);
    ::close(reused);
}

} // namespace
