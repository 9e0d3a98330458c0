// The process memory counters, over fixture trees, for this process and for a child.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "proc_figures.hpp"
#include "proc_tree.hpp"
#include "zrpal/windows.hpp"

namespace {

// The kernel's statm file counts in pages, so the tests multiply by this instead of assuming 4096
// bytes.
const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));

// Callers compiled against the Windows layout read these fields by position. The offsets suit
// 64-bit sizes: two 4-byte fields first, then fields of 8 bytes.
TEST(ProcessMemoryCounters, KeepsTheFieldOffsetsOfTheRecord)
{
    EXPECT_EQ(offsetof(PROCESS_MEMORY_COUNTERS, PageFaultCount), 4u);
    EXPECT_EQ(offsetof(PROCESS_MEMORY_COUNTERS, PeakWorkingSetSize), 8u);
    EXPECT_EQ(offsetof(PROCESS_MEMORY_COUNTERS, WorkingSetSize), 16u);
    EXPECT_EQ(offsetof(PROCESS_MEMORY_COUNTERS, PagefileUsage), 56u);
    EXPECT_EQ(offsetof(PROCESS_MEMORY_COUNTERS, PeakPagefileUsage), 64u);
}

TEST(ProcessMemoryCounters, ReadsTheFiguresOfAFixtureProcess)
{
    // A line of 3009 bytes ahead of the peak, so a reader with a small line buffer must carry on
    // correctly past it.
    const std::string long_line = "Groups:\t" + std::string(3000, '7') + "\n";
    struct row {
        const char* name;
        const char* statm;
        std::string status;
        DWORD error;
        // Resident and data are given in pages, as in statm, and multiplied by the page size when
        // compared. The peak is given in bytes, because status states it in kB.
        std::uint64_t working_set, peak, data; // pages, bytes, pages
    };
    // Resident is the second number of statm and data the sixth; all seven must be there. A peak
    // of 200 kB becomes 200 * 1024 = 204800 bytes, and one below the resident size is raised to
    // it, so 4 kB beside 25 pages gives 25 pages. The overflow rows fail in the multiplication:
    // 2^62 pages do not fit 64 bits as bytes, and 2^54 kB are exactly 2^64 bytes. A missing peak
    // line is no error.
    const row rows[] = {
        {"usual", "100 25 10 5 0 40 0\n", "Name:\tx\nVmHWM:\t  200 kB\nVmRSS:\t 100 kB\n", 0, 25, 204800, 40},
        {"peak below resident", "100 25 10 5 0 40 0\n", "VmHWM:\t4 kB\n", 0, 25, 25 * page, 40},
        {"no peak line (exited)", "0 0 0 0 0 0 0\n", "Name:\tx\nState:\tZ (zombie)\n", 0, 0, 0, 0},
        {"last line without newline", "7 3 1 1 0 2 0", "VmHWM:\t12 kB", 0, 3, 12288, 2},
        {"peak after a long line", "100 25 10 5 0 40 0\n", long_line + "VmHWM:\t200 kB\n", 0, 25, 204800, 40},
        {"six numbers", "100 25 10 5 0 40\n", "VmHWM:\t1 kB\n", ERROR_INVALID_DATA, 0, 0, 0},
        {"letters", "a b c d e f g\n", "VmHWM:\t1 kB\n", ERROR_INVALID_DATA, 0, 0, 0},
        {"empty", "", "VmHWM:\t1 kB\n", ERROR_INVALID_DATA, 0, 0, 0},
        {"number over 64 bits", "1 99999999999999999999 1 1 0 1 0\n", "", ERROR_INVALID_DATA, 0, 0, 0},
        {"pages over 64 bits of bytes", "1 4611686018427387904 1 1 0 1 0\n", "", ERROR_INVALID_DATA, 0, 0, 0},
        {"malformed peak", "1 1 1 1 0 1 0\n", "VmHWM:\tmany kB\n", ERROR_INVALID_DATA, 0, 0, 0},
        {"peak over 64 bits of bytes", "1 1 1 1 0 1 0\n", "VmHWM:\t18014398509481984 kB\n",
         ERROR_INVALID_DATA, 0, 0, 0},
    };
    for (const row& x : rows) {
        SCOPED_TRACE(x.name);
        const zrpal_test::proc_tree tree;
        tree.write("42/statm", x.statm);
        tree.write("42/status", x.status);
        PROCESS_MEMORY_COUNTERS counters;
        // Filled with a pattern so that the fields expected to be 0 must really be written; a
        // field left alone would keep 0xA5 bytes.
        std::memset(&counters, 0xA5, sizeof counters);
        SetLastError(ERROR_SUCCESS);
        const BOOL ok = zrpal::process_memory_counters(tree.root(), 42, &counters, sizeof counters);
        if (x.error != 0) {
            EXPECT_EQ(ok, FALSE);
            EXPECT_EQ(GetLastError(), x.error);
            continue;
        }
        ASSERT_EQ(ok, TRUE);
        EXPECT_EQ(counters.cb, sizeof counters);
        EXPECT_EQ(counters.WorkingSetSize, x.working_set * page);
        EXPECT_EQ(counters.PeakWorkingSetSize, x.peak);
        EXPECT_EQ(counters.PagefileUsage, x.data * page);
        // The fixture holds no separate peak for committed memory, so the present figure serves
        // for both fields.
        EXPECT_EQ(counters.PeakPagefileUsage, x.data * page);
        EXPECT_EQ(counters.PageFaultCount, 0u);
        // Combining the four quota fields with OR gives 0 exactly when all of them are 0.
        EXPECT_EQ(counters.QuotaPeakPagedPoolUsage | counters.QuotaPagedPoolUsage |
                      counters.QuotaPeakNonPagedPoolUsage | counters.QuotaNonPagedPoolUsage,
                  0u);
    }
}

TEST(ProcessMemoryCounters, RefusesAMissingProcessAndShortOrNullRecords)
{
    const zrpal_test::proc_tree tree;
    tree.write("42/statm", "1 1 1 1 0 1 0\n");
    tree.write("42/status", "VmHWM:\t4 kB\n");
    PROCESS_MEMORY_COUNTERS counters{};
    struct row {
        DWORD pid;
        PPROCESS_MEMORY_COUNTERS record;
        DWORD size;
        DWORD error;
    };
    // Each row spoils one thing: an id without a folder in the tree, no record, a record one byte
    // short, and a size of 0. The same valid files serve them all.
    for (const row& x : {row{43, &counters, sizeof counters, ERROR_FILE_NOT_FOUND},
                         row{42, nullptr, sizeof counters, ERROR_INVALID_PARAMETER},
                         row{42, &counters, sizeof counters - 1, ERROR_INSUFFICIENT_BUFFER},
                         row{42, &counters, 0, ERROR_INSUFFICIENT_BUFFER}}) {
        SCOPED_TRACE(x.pid);
        SCOPED_TRACE(x.size);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(zrpal::process_memory_counters(tree.root(), x.pid, x.record, x.size), FALSE);
        EXPECT_EQ(GetLastError(), x.error);
    }
    // A larger record keeps its tail.
    struct {
        PROCESS_MEMORY_COUNTERS counters;
        std::uint64_t tail;
    } larger{{}, 0x1234};
    // The size passed covers the tail as well, yet cb must report the size of the plain record and
    // the tail must keep 0x1234.
    EXPECT_EQ(zrpal::process_memory_counters(tree.root(), 42, &larger.counters, sizeof larger), TRUE);
    EXPECT_EQ(larger.counters.cb, sizeof(PROCESS_MEMORY_COUNTERS));
    EXPECT_EQ(larger.tail, 0x1234u);
}

TEST(K32GetProcessMemoryInfo, FollowsTheCommittedAndResidentMemoryOfThisProcess)
{
    // 64 MiB, large enough to stand out from whatever else the test program allocates meanwhile.
    constexpr std::size_t size = std::size_t(64) << 20;
    const auto counters_now    = [] {
        PROCESS_MEMORY_COUNTERS counters{};
        EXPECT_EQ(K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters), TRUE);
        return counters;
    };
    // Memory use may shift between two readings, so the kernel's figure is taken just before and
    // just after. The counter must lie between the two, whichever is larger.
    const zrfl_test::statm_bytes before_statm = zrfl_test::read_statm(::getpid());
    const PROCESS_MEMORY_COUNTERS before      = counters_now();
    const zrfl_test::statm_bytes after_statm  = zrfl_test::read_statm(::getpid());
    EXPECT_EQ(before.cb, sizeof before);
    EXPECT_GE(before.PagefileUsage, std::min(before_statm.data, after_statm.data));
    EXPECT_LE(before.PagefileUsage, std::max(before_statm.data, after_statm.data));
    EXPECT_GE(before.PeakWorkingSetSize, before.WorkingSetSize);

    // A private writable mapping counts as data at once, while its pages become resident when they
    // are first written. That is why the two counters are checked at separate steps.
    void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(block, MAP_FAILED);
    const PROCESS_MEMORY_COUNTERS mapped = counters_now();
    EXPECT_GE(mapped.PagefileUsage, before.PagefileUsage + size); // committed, not yet touched
    std::memset(block, 1, size);
    const PROCESS_MEMORY_COUNTERS touched = counters_now();
    // Writing every byte has brought in all the pages, so the resident size must have grown by the
    // whole block.
    EXPECT_GE(touched.WorkingSetSize, before.WorkingSetSize + size);
    EXPECT_GE(touched.PeakWorkingSetSize, touched.WorkingSetSize);
    ::munmap(block, size);
    const PROCESS_MEMORY_COUNTERS released = counters_now();
    // Unmapping gives the committed bytes back, so the figure falls by at least the block. The
    // peak checked next must not fall with it.
    EXPECT_LE(released.PagefileUsage + size, touched.PagefileUsage);
    // The kernel's peak lags its per-processor counters by a few pages; the block is in it.
    EXPECT_GE(released.PeakWorkingSetSize, before.WorkingSetSize + size / 2);
}

TEST(K32GetProcessMemoryInfo, ReadsAChildThroughItsProcessDescriptor)
{
    constexpr std::size_t size = std::size_t(32) << 20;
    // The pipe tells the parent when the child has filled its memory; without it, the counters
    // could be read too early.
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports even if the mapping failed, so the parent is not left waiting. It then
    // sleeps, which keeps its figures steady until it is killed.
    if (child == 0) {
        void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block != MAP_FAILED)
            std::memset(block, 1, size);
        (void)::write(ready[1], "r", 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    // Blocks until the child has written. The parent closed its own write end first, so a child
    // that died early gives end of file and a failed check instead of a hang.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    ASSERT_GE(descriptor, 0);
    const HANDLE process = zrpal::handle_from_fd(descriptor);

    PROCESS_MEMORY_COUNTERS counters{};
    // The two readings bracket the counters as in the test of this process, but the resident size
    // also gets a slack of 64 pages, 256 KiB with pages of 4096 bytes.
    const zrfl_test::statm_bytes before = zrfl_test::read_statm(child);
    EXPECT_EQ(K32GetProcessMemoryInfo(process, &counters, sizeof counters), TRUE);
    const zrfl_test::statm_bytes after = zrfl_test::read_statm(child);
    EXPECT_GE(counters.PagefileUsage, std::min(before.data, after.data));
    EXPECT_LE(counters.PagefileUsage, std::max(before.data, after.data));
    // The child is going to sleep, and the kernel folds its per-processor resident counts in
    // lazily: a few pages of slack.
    const std::uint64_t slack = 64 * page;
    EXPECT_GE(counters.WorkingSetSize + slack, std::min(before.resident, after.resident));
    EXPECT_LE(counters.WorkingSetSize, std::max(before.resident, after.resident) + slack);
    EXPECT_GE(counters.WorkingSetSize, size);

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    SetLastError(ERROR_SUCCESS);
    // The child has been reaped, so the descriptor is still open but names no process, and the
    // handle itself is refused.
    EXPECT_EQ(K32GetProcessMemoryInfo(process, &counters, sizeof counters), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    ::close(descriptor);
}

TEST(K32GetProcessMemoryInfo, RefusesHandlesThatNameNoProcess)
{
    PROCESS_MEMORY_COUNTERS counters{};
    // Descriptor 2 is standard error, an open file that is no process descriptor.
    for (HANDLE other : {static_cast<HANDLE>(nullptr), GetCurrentThread(), zrpal::handle_from_fd(2)}) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(K32GetProcessMemoryInfo(other, &counters, sizeof counters), FALSE);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
}

} // namespace
