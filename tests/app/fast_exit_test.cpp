#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "../support/abrupt_exit.hpp"
#include "fl/app/fast_exit.hpp"

namespace {

// Child: leaves work for an orderly exit, then fast_exit(code).
void exit_fast(int code)
{
    zrfl_test::leave_work_for_an_orderly_exit();
    foundation::core::app::fast_exit(code);
}

TEST(FastExit, EndsAtOnceWithTheCodeAndNeverWithSuccessForAFailure)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct row {
        int code;
        int status;
    };
    for (const row& x : {row{0, 0}, row{7, 7}, row{255, 255}, row{0x100, 1}, row{0x107, 7}, row{-1, 255}}) {
        SCOPED_TRACE(x.code);
        EXPECT_EXIT(exit_fast(x.code), ::testing::ExitedWithCode(x.status), ::testing::Eq(""));
    }
}

} // namespace
