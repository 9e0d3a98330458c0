// The memory statistics and system memory queries through the shared library, against what this
// process and machine report in /proc.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>

#include "fl/mem/memory_stats.hpp"
#include "fl/mem/system_memory.hpp"
#include "proc_figures.hpp"

namespace {

namespace mem = foundation::core::mem;

// In bytes; the page tests rely on it being a power of two.
const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));

TEST(Stats, IsAPlainValue)
{
    EXPECT_EQ(mem::stats().GetAlloced(), 0u);
    const mem::stats some(UINT64_MAX);
    EXPECT_EQ(some.GetAlloced(), UINT64_MAX);
    const mem::stats copy(some);
    EXPECT_EQ(copy.GetAlloced(), UINT64_MAX);
    // Copy-initialisation from a number compiles only while the constructor is not explicit.
    mem::stats assigned = 7;
    EXPECT_EQ(assigned.GetAlloced(), 7u);
    assigned = some;
    EXPECT_EQ(assigned.GetAlloced(), UINT64_MAX);
}

TEST(Stats, GivesTheCommittedBytesOfThisProcess)
{
    ASSERT_TRUE(mem::stats::IsSupported());
    // The figure may move between reads, so it is bracketed by one read before and one after; min
    // and max allow for movement in either direction.
    const std::uint64_t before_low  = zrfl_test::read_statm(::getpid()).data;
    const std::uint64_t before      = mem::stats::GetStats().GetAlloced();
    const std::uint64_t before_high = zrfl_test::read_statm(::getpid()).data;
    EXPECT_GE(before, std::min(before_low, before_high));
    EXPECT_LE(before, std::max(before_low, before_high));

    constexpr std::size_t size = std::size_t(64) << 20;
    // A private writable mapping counts towards the process's data size as soon as it is mapped,
    // so the figure must rise by the full 64 MiB although no page is touched.
    void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(block, MAP_FAILED);
    EXPECT_GE(mem::stats::GetStats().GetAlloced(), before + size); // committed, never touched
    ::munmap(block, size);
    // Shows that the figure also falls on unmapping; the bound leaves room for other allocations
    // of less than 64 MiB in the meantime.
    EXPECT_LT(mem::stats::GetStats().GetAlloced(), before + size);
}

TEST(GetPage, GivesTheStartOfThePageOfAnAddress)
{
    struct row {
        std::uintptr_t address, page_start;
    };
    // A multiple of the page size well above 32 bits, so an implementation that cut addresses to
    // 32 bits would fail. The addresses are only computed with, never read through.
    const std::uintptr_t p = 0x7f0000000000;
    for (const row& x :
         {row{0, 0}, row{1, 0}, row{page - 1, 0}, row{page, page}, row{page + 1, page}, row{p, p},
          row{p + page - 1, p}, row{p + page, p + page}, row{UINTPTR_MAX, UINTPTR_MAX - (page - 1)}}) {
        // Names the failing address, since all rows share one expectation.
        SCOPED_TRACE(x.address);
        EXPECT_EQ(mem::get_page(reinterpret_cast<const void*>(x.address)),
                  reinterpret_cast<const void*>(x.page_start));
    }
}

TEST(GetPageSize, IsTheSystemPageSize)
{
    EXPECT_EQ(mem::get_page_size(), page);
}

TEST(PhysicalMemory, GivesTheTotalOfThisMachine)
{
    // Exact equality, without the slack the available memory needs.
    EXPECT_EQ(mem::get_total_random_access_memory(), zrfl_test::meminfo_bytes("MemTotal"));
}

// Other processes move the available memory between reads: the answers are checked against the
// figures read just before and just after, widened by 64 MiB.
struct available_range {
    std::uint64_t low, high;
};

// Runs the query between two reads of the available memory; the query hands its answer out through
// its captures. Reads of 1000 and 900 MiB give a range of 836 to 1064 MiB.
template <class Query>
available_range around(Query query)
{
    const std::uint64_t slack = std::uint64_t(64) << 20;
    const std::uint64_t a     = zrfl_test::meminfo_bytes("MemAvailable");
    query();
    const std::uint64_t b = zrfl_test::meminfo_bytes("MemAvailable");
    // The low end stops at 0, as the unsigned subtraction would otherwise wrap to a huge bound.
    return {std::min(a, b) > slack ? std::min(a, b) - slack : 0, std::max(a, b) + slack};
}

// Falls as the available memory rises: half of the total gives 22, all of it 4.
int pressure_of(std::uint64_t available, std::uint64_t total)
{
    return static_cast<int>(std::exp(-3.0 * static_cast<double>(available) / static_cast<double>(total)) *
                            100.0);
}

TEST(MemoryPressure, FollowsTheAvailableMemoryOfThisMachine)
{
    const std::uint64_t total   = zrfl_test::meminfo_bytes("MemTotal");
    // Outside the valid range, so an answer that was never stored fails the checks below.
    int pressure                = -1;
    const available_range range = around([&] { pressure = mem::get_memory_pressure(); });
    EXPECT_GE(pressure, 4);
    EXPECT_LE(pressure, 100);
    // The bounds swap over: the least available memory gives the highest pressure. The high end is
    // capped at the total, which the slack may have pushed it past.
    EXPECT_LE(pressure, pressure_of(range.low, total));
    EXPECT_GE(pressure, pressure_of(std::min(range.high, total), total));
}

// At 100 percent the logarithm is 0, so nothing is held back and the answer is the available
// memory itself.
TEST(MaxAdvisedAllocation, IsTheAvailableMemoryAtAHundredAndZeroOutsideTheRange)
{
    std::uint64_t all           = 0;
    const available_range range = around([&] { all = mem::get_max_advised_allocation(100); });
    EXPECT_GE(all, range.low);
    EXPECT_LE(all, range.high);
    for (int percent : {0, -1, -100, INT_MIN, 101, 1000, INT_MAX}) {
        SCOPED_TRACE(percent);
        EXPECT_EQ(mem::get_max_advised_allocation(percent), 0u);
    }
    // At most the available memory, for every pressure.
    for (int percent : {1, 5, 50, 99}) {
        // Only an upper bound is checked, since low percentages may rightly give 0: at 1 percent
        // the memory to hold back is about 1.54 times the total.
        SCOPED_TRACE(percent);
        std::uint64_t advised       = 0;
        // A fresh range for each percentage, because the available memory may have moved since the
        // last one.
        const available_range again = around([&] { advised = mem::get_max_advised_allocation(percent); });
        EXPECT_LE(advised, again.high);
    }
}

} // namespace
