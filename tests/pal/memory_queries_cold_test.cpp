// "Never allocates" of the memory and process-id queries in their cold case: the first call in the
// process and the first call on a new thread.
#include <gtest/gtest.h>

#include "../support/cold_calls.hpp"
#include "zrpal/windows.hpp"

namespace {

void query_memory()
{
    PROCESS_MEMORY_COUNTERS counters{};
    (void)K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    (void)GlobalMemoryStatusEx(&status);
    (void)zrpal::process_id_of(zrpal::handle_from_fd(0));
    (void)_getpid();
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
