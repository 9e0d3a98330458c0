// The SIGPIPE block's "never allocates" in its cold case: the first call in the process and the
// first call on a new thread.
#include <gtest/gtest.h>

#include "../support/cold_calls.hpp"
#include "zrpal/windows.hpp"

namespace {

void block_and_restore()
{
    {
        const zrpal::sigpipe_blocker outer;
        const zrpal::sigpipe_blocker inner;
    }
    zrpal::block_sigpipe_on_this_thread();
}

TEST(SigpipeBlocker, AllocatesNothingOnANewThread)
{
    EXPECT_EQ(zrfl_test::allocations_on_a_new_thread(block_and_restore), 0);
}

TEST(SigpipeBlocker, AllocatesNothingFirstInTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(zrfl_test::exit_with_allocations_of(block_and_restore), ::testing::ExitedWithCode(0),
                "allocations=0");
}

} // namespace
