/*
 * Pins the arithmetic between descriptors and handles: descriptor n is handle n + 1, which keeps
 * descriptor 0 apart from the null handle. The tests convert in both directions, then give each
 * side values that have no counterpart on the other. No descriptor is opened, since only the
 * numbers matter.
 */
#include <gtest/gtest.h>

#include <climits>

#include "zrpal/windows.hpp"

namespace {

HANDLE handle_value(LONG_PTR value)
{
    return reinterpret_cast<HANDLE>(value);
}

TEST(Handle, DescriptorsEncodeAsPlusOne)
{
    struct row {
        int fd;
        LONG_PTR handle;
    };
    // INT_MAX is widened to LONG_PTR before 1 is added, because the sum does not fit in an int.
    const row table[] = {{0, 1}, {1, 2}, {2, 3}, {1023, 1024}, {INT_MAX, LONG_PTR{INT_MAX} + 1}};
    for (const row& r : table) {
        SCOPED_TRACE(r.fd);
        EXPECT_EQ(zrpal::handle_from_fd(r.fd), handle_value(r.handle));
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(zrpal::fd_from_handle(handle_value(r.handle)), r.fd);
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    }
}

TEST(Handle, NegativeDescriptorIsTheInvalidHandle)
{
    EXPECT_EQ(zrpal::handle_from_fd(-1), INVALID_HANDLE_VALUE);
    // Any negative number gives the one invalid handle, not n + 1: otherwise -1 would become the
    // null handle.
    EXPECT_EQ(zrpal::handle_from_fd(INT_MIN), INVALID_HANDLE_VALUE);
    EXPECT_EQ(reinterpret_cast<LONG_PTR>(INVALID_HANDLE_VALUE), -1);
}

TEST(Handle, ValuesThatHoldNoDescriptorAreRejected)
{
    const LONG_PTR table[] = {
        0,                     // no handle
        -1,                    // INVALID_HANDLE_VALUE, also the current-process pseudo-handle
        -2,                    // current-thread pseudo-handle
        LONG_PTR{INT_MAX} + 2, // beyond any descriptor
        -(LONG_PTR{1} << 40),
    };
    for (LONG_PTR value : table) {
        SCOPED_TRACE(value);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(zrpal::fd_from_handle(handle_value(value)), -1);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
}

} // namespace
