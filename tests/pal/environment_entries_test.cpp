/*
 * Verifies that the environment listing reflects the process environment at the moment of each
 * call and hands out the C library's own array. A counting helper scans for exact "NAME=value"
 * texts, and the same scan serves as the workload for the allocation checks.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "cold_calls.hpp"
#include "zrpal/windows.hpp"

namespace {

int count_entries(const char* entry)
{
    int found = 0;
    // A null array counts as empty, and the scan otherwise ends at the null entry that terminates
    // it.
    for (const char* const* e = zrpal::environment_entries(); e != nullptr && *e != nullptr; ++e)
        found += std::strcmp(*e, entry) == 0 ? 1 : 0;
    return found;
}

TEST(EnvironmentEntries, AreTheCurrentNameValueTextsOfTheProcess)
{
    ::setenv("ZRPAL_ENTRIES_TEST", "a=b", 1);
    EXPECT_EQ(count_entries("ZRPAL_ENTRIES_TEST=a=b"), 1);
    ::setenv("ZRPAL_ENTRIES_TEST", "", 1);
    // The old text must be gone after the change, so an array remembered from the first call would
    // fail here.
    EXPECT_EQ(count_entries("ZRPAL_ENTRIES_TEST=a=b"), 0);
    EXPECT_EQ(count_entries("ZRPAL_ENTRIES_TEST="), 1);
    ::unsetenv("ZRPAL_ENTRIES_TEST");
    EXPECT_EQ(count_entries("ZRPAL_ENTRIES_TEST="), 0);

    // Whatever array the C library holds, a null one included, is what the caller gets.
    char entry[]                 = "ONLY=1";
    char* replacement[]          = {entry, nullptr};
    char** const saved           = environ;
    environ                      = replacement;
    // Both results are only stored while environ is swapped. The real array is put back before any
    // expectation runs, so the test framework never sees the replacement.
    const char* const* with_one  = zrpal::environment_entries();
    environ                      = nullptr;
    const char* const* with_none = zrpal::environment_entries();
    environ                      = saved;
    // Compares addresses rather than contents: a copy holding the same entry would fail.
    EXPECT_EQ(with_one, replacement);
    EXPECT_EQ(with_none, nullptr);
}

void read_entries()
{
    if (count_entries("ZRPAL_ENTRIES_NEVER_SET=") != 0)
        std::abort();
}

TEST(EnvironmentEntriesColdCase, NeverAllocates)
{
    // The new thread covers a first call on that thread, and the death test below covers a first
    // call in the process.
    EXPECT_EQ(zrfl_test::allocations_on_a_new_thread(read_entries), 0);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(zrfl_test::exit_with_allocations_of(read_entries), ::testing::ExitedWithCode(0),
                "allocations=0");
}

} // namespace
