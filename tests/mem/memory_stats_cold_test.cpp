// "Never allocates" of the statistics, the page queries and the physical-memory queries in their
// cold case: the first call in the process and the first call on a new thread.
#include <gtest/gtest.h>

#include "../support/cold_calls.hpp"
#include "fl/mem/memory_stats.hpp"
#include "fl/mem/system_memory.hpp"

namespace {

namespace mem = foundation::core::mem;

void query_memory()
{
    (void)mem::stats::GetStats();
    (void)mem::stats::IsSupported();
    static const int somewhere = 0;
    (void)mem::get_page(&somewhere);
    (void)mem::get_page_size();
    (void)mem::get_total_random_access_memory();
    (void)mem::get_memory_pressure();
    (void)mem::get_max_advised_allocation(50);
}

TEST(MemoryQueries, AllocateNothingOnANewThread)
{
    EXPECT_EQ(zrfl_test::allocations_on_a_new_thread(query_memory), 0);
}

TEST(MemoryQueries, AllocateNothingFirstInTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(zrfl_test::exit_with_allocations_of(query_memory), ::testing::ExitedWithCode(0),
                "allocations=0");
}

} // namespace
