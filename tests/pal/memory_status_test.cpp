// The machine's memory figures, over fixture trees and on this machine.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "proc_figures.hpp"
#include "proc_tree.hpp"
#include "zrpal/windows.hpp"

namespace {

const std::uint64_t page          = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
// The total virtual size the tests expect: 2^47 bytes less one page. With 4096-byte pages that is
// 140737488351232 bytes, or 137438953468 KiB.
const std::uint64_t address_space = (std::uint64_t(1) << 47) - page;

MEMORYSTATUSEX blank_status()
{
    // The 0xA5 fill makes a field that the call forgets to write differ from the expected figures,
    // zeros included. dwLength is set after the fill, since GlobalMemoryStatusEx refuses a record
    // whose length is wrong.
    MEMORYSTATUSEX status;
    std::memset(&status, 0xA5, sizeof status);
    status.dwLength = sizeof status;
    return status;
}

TEST(GlobalMemoryStatus, ReadsTheFiguresOfAFixture)
{
    // With these figures the load is (1000 - 400) / 1000 = 60 percent, the page file total is 1000
    // + 200 = 1200 kB and its available part is 400 + 50 = 450 kB. MemFree and Buffers enter none
    // of the expected values.
    const std::string usual =
        "MemTotal:        1000 kB\nMemFree:          100 kB\nMemAvailable:     400 kB\n"
        "Buffers:            1 kB\nSwapTotal:        200 kB\nSwapFree:          50 kB\n";
    // A nonzero error means the call must fail with that code; the figures after it are then left
    // at their defaults and not compared.
    struct row {
        const char* name;
        std::string meminfo;
        const char* status;
        DWORD error;
        DWORD load                        = 0;
        std::uint64_t total               = 0; // kB, as the rest
        std::uint64_t available           = 0;
        std::uint64_t page_file           = 0;
        std::uint64_t page_file_available = 0;
        std::uint64_t virtual_available   = 0;
    };
    const std::uint64_t space_kib = address_space / 1024;
    // Missing swap lines or a missing VmSize count as zero, while a missing MemTotal or
    // MemAvailable is an error. More available than total gives load 0 instead of wrapping below
    // zero, and a total of 0 must not be divided by. 18014398509481984 kB is 2^54, so times 1024
    // it reaches 2^64 and no longer fits; one kB less fits alone, but not with 1 kB of swap added.
    // A VmSize larger than the address space leaves 0 available, not an error.
    const row rows[]              = {
                     {"usual", usual, "Name:\tx\nVmSize:\t  1000 kB\n", 0, 60, 1000, 400, 1200, 450, space_kib - 1000},
                     {"no swap lines", "MemTotal: 1000 kB\nMemAvailable: 1000 kB\n", "VmSize:\t0 kB\n", 0, 0, 1000, 1000,
                      1000, 1000, space_kib},
                     {"nothing available", "MemTotal: 1000 kB\nMemAvailable: 0 kB\n", "", 0, 100, 1000, 0, 1000, 0,
                      space_kib},
                     {"more available than total", "MemTotal: 10 kB\nMemAvailable: 20 kB\n", "", 0, 0, 10, 20, 10, 20,
                      space_kib},
                     {"no memory at all", "MemTotal: 0 kB\nMemAvailable: 0 kB\n", "", 0, 0, 0, 0, 0, 0, space_kib},
                     {"more mapped than the address space", usual, "VmSize:\t999999999999 kB\n", 0, 60, 1000, 400, 1200,
                      450, 0},
                     {"no MemAvailable (old kernels)", "MemTotal: 1000 kB\nMemFree: 100 kB\n", "", ERROR_INVALID_DATA},
                     {"no MemTotal", "MemAvailable: 1000 kB\n", "", ERROR_INVALID_DATA},
                     {"malformed figure", "MemTotal: lots kB\nMemAvailable: 1 kB\n", "", ERROR_INVALID_DATA},
                     {"figure over 64 bits", "MemTotal: 99999999999999999999 kB\nMemAvailable: 1 kB\n", "",
                      ERROR_INVALID_DATA},
                     {"bytes over 64 bits", "MemTotal: 18014398509481984 kB\nMemAvailable: 1 kB\n", "",
                      ERROR_INVALID_DATA},
                     {"swap sum over 64 bits of bytes",
                      "MemTotal: 18014398509481983 kB\nMemAvailable: 1 kB\nSwapTotal: 1 kB\n", "", ERROR_INVALID_DATA},
                     {"malformed VmSize", usual, "VmSize:\t-1 kB\n", ERROR_INVALID_DATA},
    };
    for (const row& x : rows) {
        SCOPED_TRACE(x.name);
        const zrpal_test::proc_tree tree;
        tree.write("meminfo", x.meminfo);
        tree.write("self/status", x.status);
        MEMORYSTATUSEX status = blank_status();
        // Cleared for each row, so that an error left by an earlier row cannot satisfy the check
        // below.
        SetLastError(ERROR_SUCCESS);
        const BOOL ok = zrpal::global_memory_status(tree.root(), &status);
        if (x.error != 0) {
            EXPECT_EQ(ok, FALSE);
            EXPECT_EQ(GetLastError(), x.error);
            continue;
        }
        ASSERT_EQ(ok, TRUE);
        EXPECT_EQ(status.dwLength, sizeof status);
        EXPECT_EQ(status.dwMemoryLoad, x.load);
        EXPECT_EQ(status.ullTotalPhys, x.total * 1024);
        EXPECT_EQ(status.ullAvailPhys, x.available * 1024);
        EXPECT_EQ(status.ullTotalPageFile, x.page_file * 1024);
        EXPECT_EQ(status.ullAvailPageFile, x.page_file_available * 1024);
        EXPECT_EQ(status.ullTotalVirtual, address_space);
        EXPECT_EQ(status.ullAvailVirtual, std::min(x.virtual_available * 1024, address_space));
        // The fill would leave this nonzero, so the call has to store the zero itself.
        EXPECT_EQ(status.ullAvailExtendedVirtual, 0u);
    }
}

// Nothing is written to the tree here, so the absent file must be reported as not found, distinct
// from the ERROR_INVALID_DATA of a file that is there but lacks a figure.
TEST(GlobalMemoryStatus, RefusesAMissingFile)
{
    const zrpal_test::proc_tree tree;
    MEMORYSTATUSEX status = blank_status();
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(zrpal::global_memory_status(tree.root(), &status), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(GlobalMemoryStatusEx, RefusesARecordOfAnotherLength)
{
    // The record is 64 bytes long. 63 and 65 lie on either side of it, and the largest DWORD would
    // pass a check that only asked for "at least 64".
    for (DWORD length : {DWORD{0}, DWORD{32}, DWORD{63}, DWORD{65}, DWORD{0xFFFFFFFFu}}) {
        SCOPED_TRACE(length);
        MEMORYSTATUSEX status = blank_status();
        status.dwLength       = length;
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(GlobalMemoryStatusEx(&status), FALSE);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    SetLastError(ERROR_SUCCESS);
    // The null check has to come before dwLength is read.
    EXPECT_EQ(GlobalMemoryStatusEx(nullptr), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(GlobalMemoryStatusEx, GivesTheTotalAndAvailableMemoryOfThisMachine)
{
    // Read once before and once after the call, so that the figure it reports can be held between
    // the two.
    const std::uint64_t available_before = zrfl_test::meminfo_bytes("MemAvailable");
    MEMORYSTATUSEX status                = blank_status();
    ASSERT_EQ(GlobalMemoryStatusEx(&status), TRUE);
    const std::uint64_t available_after = zrfl_test::meminfo_bytes("MemAvailable");
    EXPECT_EQ(status.ullTotalPhys, zrfl_test::meminfo_bytes("MemTotal"));
    // Other processes move the available figure between the reads; 64 MiB of slack.
    const std::uint64_t slack = std::uint64_t(64) << 20;
    // Available memory may rise or fall between the reads, hence the smaller one as lower bound
    // and the larger one as upper bound. The slack is added to the reported figure instead of
    // subtracted from the bound, because an unsigned subtraction would wrap on a machine with less
    // than 64 MiB available.
    EXPECT_GE(status.ullAvailPhys + slack, std::min(available_before, available_after));
    EXPECT_LE(status.ullAvailPhys, std::max(available_before, available_after) + slack);
    EXPECT_EQ(status.ullTotalPageFile, status.ullTotalPhys + zrfl_test::meminfo_bytes("SwapTotal"));
    EXPECT_LE(status.dwMemoryLoad, 100u);
    // Strictly less, since the running test has memory mapped itself.
    EXPECT_LT(status.ullAvailVirtual, status.ullTotalVirtual);
}

} // namespace
