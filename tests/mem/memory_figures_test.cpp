// The memory figures over injected system answers: pressure and advised allocation for any
// figures, the physical-memory query's failure, and the statistics reader's record.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include <boost/system/system_error.hpp>

#include "fl/except/anonymous_internal_exception.hpp"
#include "fl/except/system_error.hpp"
#include "fl/mem/physical_memory.hpp"
#include "fl/mem/stats_reader.hpp"

namespace {

namespace mem = foundation::core::mem;
using system_failure =
    foundation::core::except::detail::AnonymousInternalException<boost::system::system_error>;

// Converted to double, this rounds up to 2^64, one more than the type can hold, so rows with it
// probe conversions at the edge of the range.
constexpr std::uint64_t most = UINT64_MAX;

// The expected figures follow 100 * exp(-3 * available / total), truncated: 500 of 1000 gives
// exp(-1.5) = 0.223, so 22. With everything available exp(-3) = 0.0498 leaves 4, which is why the
// pressure never reaches 0.
TEST(MemoryPressure, StaysFromFourToAHundredForAnyFigures)
{
    struct row {
        std::uint64_t total, available;
        int pressure;
    };
    // More available than the total counts as all available, and a total of 0 is expected to give
    // 100 whatever is available.
    const row rows[] = {
        {1000, 0, 100},  {1000, 1000, 4}, {1000, 500, 22},
        {1000, 100, 74}, {1, 0, 100},     {most, most, 4},
        {most, 0, 100},  {most, 1, 100},  {1ull << 34, 1ull << 33, 22},
        {1000, 2000, 4}, {1000, most, 4}, {1, most, 4},   // more available than the total
        {0, 0, 100},     {0, 5, 100},     {0, most, 100}, // no total memory
    };
    for (const row& x : rows) {
        SCOPED_TRACE(std::to_string(x.total) + " " + std::to_string(x.available));
        EXPECT_EQ(mem::detail::memory_pressure(x.total, x.available), x.pressure);
    }
}

// X, the memory that must stay available, is -ln(percent / 100) * total / 3, the pressure formula
// solved for the available memory. The advice is available minus X, or 0 when X is larger.
TEST(MaxAdvisedAllocation, GivesWhatIsLeftBeforeThePressureOrZero)
{
    struct row {
        int percent;
        std::uint64_t total, available, advised;
    };
    // X is truncated before the subtraction: 5 percent of 1000 gives 998.58, so 998, and 1000
    // available leave 2, 999 leave 1 and 998 leave 0.
    const row rows[] = {
        {100, 1000, 700, 700},    {100, most, most, most}, // ln 1 = 0: all of it
        {5, 1000, 1000, 2},       {5, 1000, 999, 1},
        {5, 1000, 998, 0},        {5, 1000, 10, 0},
        {50, 1000, 500, 269},     {50, 0, 7, 7},      // X = 231.05, 0
        {101, 1000, 1000, 0},     {101, 100, 50, 50}, // X = -3.3, -0.33 (truncated to 0)
        {INT_MAX, most, most, 0}, {0, 1000, 1000, 0},
        {0, most, most, 0},       {0, 0, 7, 0},
        {-1, 1000, 1000, 0},      {-1, most, most, 0},
        {INT_MIN, most, most, 0}, {1, most, most, 0}, // X beyond 2^64 bytes
    };
    for (const row& x : rows) {
        SCOPED_TRACE(std::to_string(x.percent) + " " + std::to_string(x.total) + " " +
                     std::to_string(x.available));
        EXPECT_EQ(mem::detail::max_advised_allocation(x.percent, x.total, x.available), x.advised);
    }
}

// A memory-status query that checks its record and answers with fixed figures or fails.
struct fake_status {
    // Static because the query is passed as a plain function pointer, which can carry no state; 0
    // means the query succeeds.
    static DWORD error;
    static BOOL query(LPMEMORYSTATUSEX status) noexcept
    {
        // The caller must set the length to the record's 64 bytes and zero the figures beforehand;
        // otherwise the query fails and the test with it.
        if (status->dwLength != 64 || status->ullTotalPhys != 0 || status->ullAvailPhys != 0)
            return FALSE;
        if (error != 0) {
            // The error has to be set before FALSE is returned, since the caller learns the reason
            // from the thread's last error.
            SetLastError(error);
            return FALSE;
        }
        status->ullTotalPhys = 4096;
        status->ullAvailPhys = 1024;
        return TRUE;
    }
};
DWORD fake_status::error = 0;

TEST(GetPhysicalMemory, GivesTheTotalAndAvailableFigures)
{
    fake_status::error = 0;
    const auto memory  = mem::windows::get_physical_memory(&fake_status::query);
    EXPECT_EQ(memory.first, 4096u);
    EXPECT_EQ(memory.second, 1024u);
}

TEST(GetPhysicalMemory, ThrowsTheSystemErrorOfAFailedQuery)
{
    fake_status::error = ERROR_ACCESS_DENIED;
    try {
        (void)mem::windows::get_physical_memory(&fake_status::query);
        ADD_FAILURE() << "no exception";
    } catch (const system_failure& e) {
        EXPECT_EQ(e.code().value(), static_cast<int>(ERROR_ACCESS_DENIED));
        // Error codes compare by category as well as value, so the category is pinned too.
        EXPECT_EQ(e.code().category(), foundation::core::except::detail::layer_category());
        // Only the prefix is compared, because the rest of the message is the system's wording for
        // the error.
        const std::string text = "foundation::core::mem::windows::get_physical_memory: ";
        EXPECT_EQ(std::string(e.what()).substr(0, text.size()), text);
    }
    // The error outlives the test, so it is cleared for whichever test uses the query next.
    fake_status::error = 0;
}

// A process-memory query that checks its arguments and answers with a fixed figure or fails.
struct fake_counters {
    static bool fail;
    static BOOL query(HANDLE process, PPROCESS_MEMORY_COUNTERS counters, DWORD size) noexcept
    {
        const PROCESS_MEMORY_COUNTERS zero{};
        // 72 is the size of the record with 64-bit fields. The comparison covers the whole record,
        // its own size field included, so the size may arrive only as the argument.
        if (fail || process != GetCurrentProcess() || size != 72 ||
            std::memcmp(counters, &zero, sizeof zero) != 0)
            return FALSE;
        counters->PagefileUsage = 123456;
        return TRUE;
    }
};
bool fake_counters::fail = false;

TEST(ReadPagefileUsage, GivesThePagefileUsageOfAZeroFilledRecordOrZero)
{
    fake_counters::fail = false;
    EXPECT_EQ(mem::detail::read_pagefile_usage(&fake_counters::query), 123456u);
    fake_counters::fail = true;
    // Unlike the physical-memory query, a failure here is answered with 0 and not with an
    // exception.
    EXPECT_EQ(mem::detail::read_pagefile_usage(&fake_counters::query), 0u);
    fake_counters::fail = false;
}

} // namespace
