/*
 * Calls TerminateProcess in death-test children and checks their exit status and that stderr stays
 * empty.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "../support/abrupt_exit.hpp"
#include "zrpal/windows.hpp"

namespace {

// Child: leaves work for an orderly exit, then ends with `code`.
void terminate_with(UINT code)
{
    zrfl_test::leave_work_for_an_orderly_exit();
    TerminateProcess(GetCurrentProcess(), code);
    // Reached only if TerminateProcess returns; no row expects 99.
    std::_Exit(99);
}

TEST(TerminateProcess, EndsTheCallingProcessAtOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct row {
        UINT code;
        int status;
    };
    // The status is the low byte, 5 for 0xC0000005, but a nonzero code whose low byte is zero,
    // like 0x100, gives 1.
    for (const row& x : {row{0, 0}, row{3, 3}, row{0x100, 1}, row{0xC0000005u, 5}, row{0xFFFFFF00u, 1}}) {
        SCOPED_TRACE(x.code);
        EXPECT_EXIT(terminate_with(x.code), ::testing::ExitedWithCode(x.status), ::testing::Eq(""));
    }
}

} // namespace
