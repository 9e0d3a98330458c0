/*
 * Ties the Windows-style last error to errno: SetLastError writes errno, GetLastError reads it,
 * and each ERROR_ constant in the table equals an E constant. One table drives both the value
 * check and the check for repeats. The remaining tests show what follows from the shared storage:
 * a failed system call needs no translation, and each thread has a last error of its own.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "zrpal/windows.hpp"

namespace {

// Pairs a constant with the errno name it must equal. The name is used only in failure messages.
struct error_row {
    const char* name;
    DWORD constant;
    int errno_value;
};

// Each condition the library names, and the errno value of the same condition on Linux.
const error_row error_table[] = {
    {"ERROR_SUCCESS", ERROR_SUCCESS, 0},
    {"ERROR_FILE_NOT_FOUND", ERROR_FILE_NOT_FOUND, ENOENT},
    {"ERROR_ACCESS_DENIED", ERROR_ACCESS_DENIED, EACCES},
    {"ERROR_INVALID_HANDLE", ERROR_INVALID_HANDLE, EBADF},
    {"ERROR_NOT_ENOUGH_MEMORY", ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
    {"ERROR_INVALID_PARAMETER", ERROR_INVALID_PARAMETER, EINVAL},
    {"ERROR_BROKEN_PIPE", ERROR_BROKEN_PIPE, EPIPE},
    {"ERROR_INSUFFICIENT_BUFFER", ERROR_INSUFFICIENT_BUFFER, ERANGE},
    {"ERROR_NOT_SUPPORTED", ERROR_NOT_SUPPORTED, ENOTSUP},
    {"ERROR_CALL_NOT_IMPLEMENTED", ERROR_CALL_NOT_IMPLEMENTED, ENOSYS},
    {"ERROR_NOT_OWNER", ERROR_NOT_OWNER, EPERM},
    {"ERROR_ALREADY_EXISTS", ERROR_ALREADY_EXISTS, EEXIST},
    {"ERROR_TIMEOUT", ERROR_TIMEOUT, ETIMEDOUT},
    {"ERROR_MOD_NOT_FOUND", ERROR_MOD_NOT_FOUND, ELIBACC},
    {"ERROR_PROC_NOT_FOUND", ERROR_PROC_NOT_FOUND, ENOPKG},
    {"ERROR_INVALID_ADDRESS", ERROR_INVALID_ADDRESS, EFAULT},
    {"ERROR_IO_PENDING", ERROR_IO_PENDING, EINPROGRESS},
    {"ERROR_HANDLE_EOF", ERROR_HANDLE_EOF, ENODATA},
};

TEST(LastError, EachConstantIsItsErrnoAndRoundTrips)
{
    for (const error_row& row : error_table) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.constant, static_cast<DWORD>(row.errno_value));
        SetLastError(row.constant);
        // Reads errno directly, so a pair of functions that kept their value somewhere else would
        // fail here.
        EXPECT_EQ(errno, row.errno_value);
        EXPECT_EQ(GetLastError(), row.constant);
        // The system category prints Linux's own text for the condition.
        EXPECT_EQ(std::system_category().message(static_cast<int>(GetLastError())),
                  std::strerror(row.errno_value));
    }
}

TEST(LastError, ConstantsAreDistinctSoTheyCanBeSwitchedOn)
{
    // insert returns false in second when the value is already there. Two equal constants could
    // not be case labels of the same switch.
    std::set<DWORD> seen;
    for (const error_row& row : error_table)
        EXPECT_TRUE(seen.insert(row.constant).second) << row.name << " repeats another constant";
}

TEST(LastError, AFailedSystemCallIsTheLastError)
{
    SetLastError(ERROR_SUCCESS);
    // close(-1) fails with EBADF and touches no descriptor. Nothing calls SetLastError afterwards,
    // so the next line sees what the system call left.
    ASSERT_EQ(::close(-1), -1);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(LastError, IsKeptPerThread)
{
    SetLastError(ERROR_ACCESS_DENIED);
    DWORD seen_by_other = 0;
    // This thread sets its value before the other starts, and join ends the other before either
    // value is compared, so seen_by_other needs no lock.
    std::thread([&] {
        SetLastError(ERROR_TIMEOUT);
        seen_by_other = GetLastError();
    }).join();
    EXPECT_EQ(seen_by_other, ERROR_TIMEOUT);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

} // namespace
