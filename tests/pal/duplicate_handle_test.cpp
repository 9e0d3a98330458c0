/*
 * Exercises handle duplication on pipe ends, looking at both the Windows-style results and the
 * file descriptors beneath them. One test writes through each duplicate and reads the bytes back,
 * one checks that the source is closed on request, and one runs a table of refused calls.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "zrpal/windows.hpp"

namespace {

TEST(DuplicateHandle, MakesACloseOnExecDuplicateWithTheInheritFlagAsked)
{
    HANDLE read_end = nullptr, write_end = nullptr;
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inheritable, 0));
    for (const BOOL inherit : {FALSE, TRUE}) {
        HANDLE duplicate = nullptr;
        ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), write_end, GetCurrentProcess(), &duplicate, 0,
                                    inherit, DUPLICATE_SAME_ACCESS));
        const int fd = zrpal::fd_from_handle(duplicate);
        // The duplicate has to stay clear of descriptors 0 to 2, the standard streams.
        EXPECT_GT(fd, 2);
        EXPECT_NE(fd, zrpal::fd_from_handle(write_end));
        // Close-on-exec is expected in both passes, even when inheritance was asked for. The
        // inherit choice is read back through GetHandleInformation instead.
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        // Starts at 2, which matches neither expected result (0 or 1), so a call that left it
        // untouched would fail the check.
        DWORD flags = 2;
        EXPECT_TRUE(GetHandleInformation(duplicate, &flags));
        EXPECT_EQ(flags, inherit ? HANDLE_FLAG_INHERIT : 0u);
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(duplicate, "d", 1, &written, nullptr));
        EXPECT_TRUE(CloseHandle(duplicate));
    }
    char buffer[2] = {};
    DWORD got      = 0;
    // Each of the two passes wrote one "d", and both writes are done before this read, so it
    // should return two bytes.
    EXPECT_TRUE(ReadFile(read_end, buffer, 2, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "dd");
    CloseHandle(read_end);
    CloseHandle(write_end);
}

TEST(DuplicateHandle, ClosesTheSourceWhenAskedEvenOnFailure)
{
    HANDLE read_end = nullptr, write_end = nullptr;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
    HANDLE duplicate = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), write_end, GetCurrentProcess(), &duplicate, 0, FALSE,
                                DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE));
    // fcntl fails on a closed descriptor. The check comes before anything new is opened, since a
    // freed number can be reused.
    EXPECT_LT(::fcntl(zrpal::fd_from_handle(write_end), F_GETFD), 0);
    CloseHandle(duplicate);
    // The null target makes the call fail, yet the source must still be closed. That is why
    // neither pipe end gets a CloseHandle of its own in this test.
    EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), read_end, GetCurrentProcess(), nullptr, 0, FALSE,
                                 DUPLICATE_CLOSE_SOURCE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_LT(::fcntl(zrpal::fd_from_handle(read_end), F_GETFD), 0);
}

TEST(DuplicateHandle, RefusesOtherProcessesAndHandlesWithoutADescriptor)
{
    HANDLE read_end = nullptr, write_end = nullptr;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
    struct row {
        HANDLE source_process;
        HANDLE source;
        HANDLE target_process;
        DWORD error;
    };
    const HANDLE self = GetCurrentProcess();
    // The first two rows put something other than the current process in the source and then the
    // target position. The last three pass sources with no open descriptor: null, a pseudo handle,
    // and number 524288, far above those a test normally has open.
    for (const row& x :
         {row{GetCurrentThread(), read_end, self, ERROR_NOT_SUPPORTED},
          row{self, read_end, read_end, ERROR_NOT_SUPPORTED}, row{self, nullptr, self, ERROR_INVALID_HANDLE},
          row{self, GetCurrentThread(), self, ERROR_INVALID_HANDLE},
          row{self, zrpal::handle_from_fd(1 << 19), self, ERROR_INVALID_HANDLE}}) {
        HANDLE duplicate = nullptr;
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(DuplicateHandle(x.source_process, x.source, x.target_process, &duplicate, 0, FALSE,
                                     DUPLICATE_SAME_ACCESS));
        EXPECT_EQ(GetLastError(), x.error);
        // A refused call must leave the output handle as it was.
        EXPECT_EQ(duplicate, nullptr);
    }
    CloseHandle(read_end);
    CloseHandle(write_end);
}

} // namespace
