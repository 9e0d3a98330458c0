// The processor topology, affinity and clock queries, over fixture trees and on this machine.
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "command_output.hpp"
#include "zrpal/windows.hpp"

namespace {

// A sysfs and proc tree in a new temporary folder, removed at the end.
class system_tree {
public:
    system_tree()
    {
        char pattern[] = "/tmp/zrpal-system-XXXXXX";
        // mkdtemp replaces the X characters in the array itself, so the pattern has to be
        // writable, and the folder it creates is new for every tree.
        root_          = ::mkdtemp(pattern);
        sysfs_         = root_ + "/sys";
        proc_          = root_ + "/proc";
        // Both folders exist even if a test writes no file, so a query then fails on the missing
        // file and not on a missing folder.
        make(sysfs_ + "/devices/system/cpu");
        make(proc_);
    }
    ~system_tree() { (void)std::system(("rm -rf '" + root_ + "'").c_str()); }
    // A copy would remove the same folder a second time, and while the first tree was still using
    // it.
    system_tree(const system_tree&)            = delete;
    system_tree& operator=(const system_tree&) = delete;

    // Writes `text` into `path` below the sysfs cpu folder (or, with `proc`, below proc).
    void write(const std::string& path, const std::string& text, bool proc = false)
    {
        const std::string full = (proc ? proc_ : sysfs_ + "/devices/system/cpu") + "/" + path;
        // Cuts the path at its last slash and creates that folder, so callers may name nested
        // files such as "cpu0/topology/core_cpus_list" directly.
        make(full.substr(0, full.rfind('/')));
        // The temporary stream is closed at the end of the statement, so a query on the next line
        // sees the whole text. Writing the same path again replaces the old contents.
        std::ofstream(full) << text;
    }
    // The result points into the strings of this tree and owns nothing, so it must not be used
    // after the tree is gone.
    zrpal::system_roots roots() const { return {sysfs_.c_str(), proc_.c_str()}; }

private:
    static void make(const std::string& folder) { (void)std::system(("mkdir -p '" + folder + "'").c_str()); }

    std::string root_, sysfs_, proc_;
};

// (physical, logical) from a walk of the records of RelationAll, or the last error.
struct counts {
    BOOL ok;
    // The last error of the failed query, or 0 when the query succeeded.
    DWORD error;
    unsigned physical;
    unsigned logical;
    // Cores whose record carries the flag for more than one logical processor.
    unsigned smt_cores;
};

// Goes through the usual two calls: ask for the length with no buffer, then fetch the records into
// a buffer of that length. In between it tries a buffer one byte short. Every test that counts
// through this function thus checks the length protocol as well, whenever the fixture can be read.
counts count_records(const zrpal::system_roots& roots)
{
    DWORD length = 0;
    // Success without a buffer would break the protocol. It is reported as a failure with error 0,
    // which no case expects.
    if (zrpal::logical_processor_information(roots, RelationAll, nullptr, &length))
        return {FALSE, 0, 0, 0, 0};
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return {FALSE, GetLastError(), 0, 0, 0};
    std::vector<unsigned char> buffer(length);
    DWORD short_length = length - 1;
    auto* records      = reinterpret_cast<PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX>(buffer.data());
    EXPECT_FALSE(zrpal::logical_processor_information(roots, RelationAll, records, &short_length));
    // The refused call must write back the full length, not the short one it was given.
    EXPECT_EQ(short_length, length);
    if (!zrpal::logical_processor_information(roots, RelationAll, records, &length))
        return {FALSE, GetLastError(), 0, 0, 0};
    counts c{TRUE, 0, 0, 0, 0};
    // The records differ in size, so the walk advances by the size stored in each one; stepping by
    // sizeof would land inside a record.
    for (DWORD offset = 0; offset < length;) {
        const auto* r =
            reinterpret_cast<const SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data() + offset);
        if (r->Relationship == RelationProcessorCore) {
            ++c.physical;
            // The comparison yields 0 or 1, so it counts the core once, however many processors
            // share it.
            c.smt_cores += (r->Processor.Flags & LTP_PC_SMT) != 0;
        } else if (r->Relationship == RelationGroup) {
            // One group record describes all the groups, so the processors are added up over its
            // array.
            for (WORD g = 0; g < r->Group.ActiveGroupCount; ++g)
                c.logical += r->Group.GroupInfo[g].ActiveProcessorCount;
        }
        offset += r->Size;
    }
    return c;
}

TEST(ParseProcessorList, ReadsTheKernelsListsAndRefusesMalformedOnes)
{
    // One newline at the end is allowed, but a second one, a blank in the middle, or a comma or
    // dash without a number is not. A range may have equal ends, as in "3-3", but not descending
    // ones. The last text does not fit 64 bits and must be refused rather than wrapped to a small
    // number.
    const struct {
        const char* text;
        bool ok;
        std::vector<unsigned> set;
    } cases[] = {
        {"0\n", true, {0}},
        {"0-3\n", true, {0, 1, 2, 3}},
        {"0,8", true, {0, 8}},
        {"0-1,4,6-7\n", true, {0, 1, 4, 6, 7}},
        {"3-3", true, {3}},
        {"", false, {}},
        {"\n", false, {}},
        {"0-", false, {}},
        {"3-1", false, {}},
        {"a", false, {}},
        {"0,", false, {}},
        {",0", false, {}},
        {"0 1", false, {}},
        {"0\n\n", false, {}},
        {"16", false, {}}, // beyond the capacity
        {"99999999999999999999", false, {}},
    };
    for (const auto& c : cases) {
        // Room for processors 0 to 15, which makes "16" the first number beyond it.
        bool set[16] = {};
        ASSERT_EQ(zrpal::parse_processor_list(c.text, set, 16), c.ok) << '"' << c.text << '"';
        // The contents of the set are not checked after a refusal, so callers should not count on
        // them.
        if (!c.ok)
            continue;
        std::vector<unsigned> found;
        for (unsigned n = 0; n < 16; ++n)
            if (set[n])
                found.push_back(n);
        EXPECT_EQ(found, c.set) << c.text;
    }
}

TEST(LogicalProcessorInformation, CountsCoresAndProcessorsOfFixtureTrees)
{
    // The files of one processor; the second list is the fallback for a tree that lacks the first.
    struct processor {
        unsigned number;
        const char* core_cpus_list; // null: no file
        const char* thread_siblings_list;
    };
    // A core is counted once for all the processors that name the same siblings, so sixteen
    // processors in pairs such as 0,8 give 8 cores. Offline siblings do not count: processor 4
    // lists 4-5, but 5 is not online, so its core is not SMT and the row expects 2 cores, 3
    // processors and 1 SMT core. In the row with inactive SMT, processor 2 has a malformed list;
    // success there proves that the lists were not read.
    const struct {
        const char* name;
        const char* online; // null: no file
        std::vector<processor> processors;
        counts expected;
        const char* smt_active = nullptr; // null: no file
    } cases[] = {
        {"one processor per core",
         "0-3\n",
         {{0, "0\n", nullptr}, {1, "1\n", nullptr}, {2, "2\n", nullptr}, {3, "3\n", nullptr}},
         {TRUE, 0, 4, 4, 0}},
        {"SMT siblings 0,8",
         "0-15\n",
         {{0, "0,8\n", nullptr},
          {1, "1,9\n", nullptr},
          {2, "2,10\n", nullptr},
          {3, "3,11\n", nullptr},
          {4, "4,12\n", nullptr},
          {5, "5,13\n", nullptr},
          {6, "6,14\n", nullptr},
          {7, "7,15\n", nullptr},
          {8, "0,8\n", nullptr},
          {9, "1,9\n", nullptr},
          {10, "2,10\n", nullptr},
          {11, "3,11\n", nullptr},
          {12, "4,12\n", nullptr},
          {13, "5,13\n", nullptr},
          {14, "6,14\n", nullptr},
          {15, "7,15\n", nullptr}},
         {TRUE, 0, 8, 16, 8}},
        {"offline holes",
         "0-1,4\n",
         {{0, "0-1\n", nullptr}, {1, "0-1\n", nullptr}, {4, "4-5\n", nullptr}},
         {TRUE, 0, 2, 3, 1}},
        {"no core_cpus_list: thread siblings",
         "0-3\n",
         {{0, nullptr, "0-1\n"}, {1, nullptr, "0-1\n"}, {2, nullptr, "2-3\n"}, {3, nullptr, "2-3\n"}},
         {TRUE, 0, 2, 4, 2}},
        {"no topology at all: a core per processor", "0-2\n", {}, {TRUE, 0, 3, 3, 0}},
        {"no online list", nullptr, {}, {FALSE, ERROR_FILE_NOT_FOUND, 0, 0, 0}},
        {"online 0-", "0-\n", {}, {FALSE, ERROR_INVALID_DATA, 0, 0, 0}},
        {"online 3-1", "3-1\n", {}, {FALSE, ERROR_INVALID_DATA, 0, 0, 0}},
        {"online a", "a\n", {}, {FALSE, ERROR_INVALID_DATA, 0, 0, 0}},
        {"online empty", "", {}, {FALSE, ERROR_INVALID_DATA, 0, 0, 0}},
        {"malformed sibling list", "0\n", {{0, "x\n", nullptr}}, {FALSE, ERROR_INVALID_DATA, 0, 0, 0}},
        {"SMT inactive: a core per processor, the topology unread",
         "0-3\n",
         {{0, "0-1\n", nullptr}, {1, "0-1\n", nullptr}, {2, "x\n", nullptr}},
         {TRUE, 0, 4, 4, 0},
         "0\n"},
        {"SMT active: the topology counts",
         "0-3\n",
         {{0, "0-1\n", nullptr}, {1, "0-1\n", nullptr}, {2, "2-3\n", nullptr}, {3, "2-3\n", nullptr}},
         {TRUE, 0, 2, 4, 2},
         "1\n"},
    };
    for (const auto& c : cases) {
        // A new tree for every case, so no file of an earlier case can stand in for one that is
        // meant to be missing.
        system_tree tree;
        if (c.online)
            tree.write("online", c.online);
        if (c.smt_active)
            tree.write("smt/active", c.smt_active);
        for (const auto& p : c.processors) {
            const std::string folder = "cpu" + std::to_string(p.number) + "/topology/";
            if (p.core_cpus_list)
                tree.write(folder + "core_cpus_list", p.core_cpus_list);
            if (p.thread_siblings_list)
                tree.write(folder + "thread_siblings_list", p.thread_siblings_list);
        }
        const counts got = count_records(tree.roots());
        EXPECT_EQ(got.ok, c.expected.ok) << c.name;
        EXPECT_EQ(got.error, c.expected.error) << c.name;
        EXPECT_EQ(got.physical, c.expected.physical) << c.name;
        // The processors come from the group record and the cores from the core records, so a
        // mismatch tells which kind of record is wrong.
        EXPECT_EQ(got.logical, c.expected.logical) << c.name;
        EXPECT_EQ(got.smt_cores, c.expected.smt_cores) << c.name;
    }
}

TEST(LogicalProcessorInformation, GroupsHold64ProcessorsEach)
{
    system_tree tree;
    // An affinity mask holds 64 bits, so 130 processors split into 64 + 64 + 2. The sum over the
    // groups comes to 130 when the partly filled last one is counted too. With no topology files,
    // every processor is a core of its own.
    tree.write("online", "0-129\n");
    const counts got = count_records(tree.roots());
    EXPECT_EQ(got.logical, 130u);
    EXPECT_EQ(got.physical, 130u);
}

TEST(ProcessorPowerInformation, TakesTheFirstReadableClockSource)
{
    // Processor 0 runs at 2596.122 MHz and processor 1 at 1800, so a value taken from the wrong
    // block is noticed.
    const char cpuinfo[] = "processor\t: 0\nmodel name\t: x\ncpu MHz\t\t: 2596.122\n\n"
                           "processor\t: 1\ncpu MHz\t\t: 1800.000\n\n";
    // Processor 1's clock beyond the first pages of the file.
    const std::string long_cpuinfo =
        "processor\t: 0\ncpu MHz\t\t: 2596.122\nflags\t\t: " + std::string(20000, 'f') +
        "\n\nprocessor\t: 1\ncpu MHz\t\t: 1800.000\n\n";
    // The sources are tried in order: cpufreq, the CPUID clock, then the "cpu MHz" lines. In the
    // first row 3400000 kHz become 3400 MHz, while processor 1 has no cpufreq file and no CPUID
    // clock and falls through to 1800. A value of 0 or a text counts as no source. If the first
    // processor has no cpufreq file, the 2000000 of the second is ignored.
    const struct {
        const char* name;
        const char* max_freq0; // null: no cpufreq
        // The clock as CPUID would give it, passed in so the result does not depend on the
        // machine. 0 means that there is none; any other value applies to both processors.
        DWORD cpuid_mhz;
        const char* cpuinfo_text; // null: no file
        NTSTATUS status;
        ULONG mhz0;
        ULONG mhz1;
        const char* max_freq1 = nullptr; // null: no cpufreq
    } cases[] = {
        {"cpufreq in kHz", "3400000\n", 0, cpuinfo, STATUS_SUCCESS, 3400, 1800},
        {"no cpufreq: CPUID", nullptr, 3000, cpuinfo, STATUS_SUCCESS, 3000, 3000},
        {"no cpufreq, no CPUID: cpu MHz", nullptr, 0, cpuinfo, STATUS_SUCCESS, 2596, 1800},
        {"cpu MHz pages into cpuinfo", nullptr, 0, long_cpuinfo.c_str(), STATUS_SUCCESS, 2596, 1800},
        {"cpuinfo_max_freq 0", "0\n", 0, cpuinfo, STATUS_SUCCESS, 2596, 1800},
        {"cpuinfo_max_freq text", "fast\n", 0, cpuinfo, STATUS_SUCCESS, 2596, 1800},
        {"no cpufreq for the first: none looked for", nullptr, 0, cpuinfo, STATUS_SUCCESS, 2596, 1800,
         "2000000\n"},
        {"cpuinfo without cpu MHz", nullptr, 0, "processor\t: 0\n\nprocessor\t: 1\n", STATUS_UNSUCCESSFUL, 0,
         0},
        {"no source at all", nullptr, 0, nullptr, STATUS_UNSUCCESSFUL, 0, 0},
    };
    for (const auto& c : cases) {
        system_tree tree;
        tree.write("online", "0-1\n");
        if (c.max_freq0)
            tree.write("cpu0/cpufreq/cpuinfo_max_freq", c.max_freq0);
        if (c.max_freq1)
            tree.write("cpu1/cpufreq/cpuinfo_max_freq", c.max_freq1);
        if (c.cpuinfo_text)
            tree.write("cpuinfo", c.cpuinfo_text, true);
        // Room for the two processors that every case puts online.
        PROCESSOR_POWER_INFORMATION records[2] = {};
        SetLastError(ERROR_SUCCESS);
        const NTSTATUS status = zrpal::processor_power_information(
            tree.roots(), c.cpuid_mhz, ProcessorInformation, records, sizeof records);
        ASSERT_EQ(status, c.status) << c.name;
        if (status != STATUS_SUCCESS) {
            EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED) << c.name << ": a failure names its reason";
            continue;
        }
        EXPECT_EQ(records[0].MaxMhz, c.mhz0) << c.name;
        EXPECT_EQ(records[1].MaxMhz, c.mhz1) << c.name;
        // The records are in processor order and carry their own number, which ties the second
        // clock to processor 1.
        EXPECT_EQ(records[1].Number, 1u) << c.name;
    }
}

TEST(ProcessorPowerInformation, RefusesShortBuffersAndOtherLevels)
{
    system_tree tree;
    tree.write("online", "0-1\n");
    PROCESSOR_POWER_INFORMATION records[2] = {};
    // A record is 24 bytes, so the buffer holds one, while the two online processors need 48.
    EXPECT_EQ(zrpal::processor_power_information(tree.roots(), 1000, ProcessorInformation, records, 24),
              STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // Buffer and tree are good here, so the refusal is due to the level alone.
    EXPECT_EQ(zrpal::processor_power_information(tree.roots(), 1000, static_cast<POWER_INFORMATION_LEVEL>(12),
                                                 records, sizeof records),
              STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

// What a query answers: the core count, the processor count and the clock of the first processor.
struct answers {
    unsigned cores;
    unsigned processors;
    ULONG mhz0;
    // Compares all three figures, so a change in any one of the files behind them makes two
    // answers unequal.
    bool operator==(const answers& other) const
    {
        return cores == other.cores && processors == other.processors && mhz0 == other.mhz0;
    }
};

// Runs both queries on the same roots. It passes 0 as the CPUID clock, so that the figure must
// come from the tree, and has room for four records because one case puts processors 0 to 3
// online. A failed clock query shows as 0 MHz.
answers ask(const zrpal::system_roots& roots)
{
    const counts got                       = count_records(roots);
    PROCESSOR_POWER_INFORMATION records[4] = {};
    const NTSTATUS status =
        zrpal::processor_power_information(roots, 0, ProcessorInformation, records, sizeof records);
    return {got.physical, got.logical, status == STATUS_SUCCESS ? records[0].MaxMhz : 0};
}

TEST(ProcessorSnapshot, ReadsEachFileOnceWhileItLives)
{
    // Clocks of processors 0 to 3.
    const char* slow = "processor\t: 0\ncpu MHz\t: 1000.0\nprocessor\t: 1\ncpu MHz\t: 1000.0\n"
                       "processor\t: 2\ncpu MHz\t: 1000.0\nprocessor\t: 3\ncpu MHz\t: 1000.0\n";
    const char* fast = "processor\t: 0\ncpu MHz\t: 3000.0\nprocessor\t: 1\ncpu MHz\t: 3000.0\n"
                       "processor\t: 2\ncpu MHz\t: 3000.0\nprocessor\t: 3\ncpu MHz\t: 3000.0\n";
    // Each row changes one file against the starting state of 2 cores, 2 processors and 1000 MHz.
    // The online list leads to 4 processors, the topology to a single shared core, and cpuinfo to
    // 3000 MHz.
    const struct {
        const char* name;
        const char* online;
        const char* core0; // core_cpus_list of processors 0 and 1
        const char* cpuinfo;
    } changes[] = {
        {"online list", "0-3\n", "0\n", slow},
        {"topology", "0-1\n", "0-1\n", slow},
        {"cpuinfo", "0-1\n", "0\n", fast},
    };
    for (const auto& change : changes) {
        system_tree tree, other;
        // "0\n" stands for separate cores, so processor 1 then gets its own list "1\n". Any other
        // text is a shared list and goes to both processors unchanged.
        auto write = [](system_tree& t, const char* online, const char* core, const char* cpuinfo) {
            t.write("online", online);
            t.write("cpu0/topology/core_cpus_list", core);
            t.write("cpu1/topology/core_cpus_list", std::string(core) == "0\n" ? "1\n" : core);
            t.write("cpuinfo", cpuinfo, true);
        };
        const char* first_cpuinfo = slow;
        write(tree, "0-1\n", "0\n", first_cpuinfo);
        write(other, "0-1\n", "0\n", first_cpuinfo);
        const answers before{2, 2, 1000};
        {
            // Lives until the end of the inner block. While it does, queries on the same roots
            // repeat their first answers.
            const zrpal::processor_snapshot snapshot(tree.roots());
            const zrpal::processor_snapshot inner(other.roots()); // nested: takes no effect
            // Asked once before the files change, so that the old contents have been read by the
            // time they are replaced.
            ASSERT_EQ(ask(tree.roots()), before) << change.name;
            ASSERT_EQ(ask(other.roots()), before) << change.name;
            write(tree, change.online, change.core0, change.cpuinfo);
            write(other, change.online, change.core0, change.cpuinfo);
            EXPECT_EQ(ask(tree.roots()), before) << change.name << ": read once";
            SYSTEM_INFO info;
            GetSystemInfo(&info); // other roots: not from the snapshot, and no harm to it
            EXPECT_EQ(ask(tree.roots()), before) << change.name << ": read once";
            // The inner snapshot took no effect, so this tree shows its new contents although it
            // was asked in the same scope.
            EXPECT_FALSE(ask(other.roots()) == before) << change.name << ": another tree is read each time";
        }
        // The same roots and files as before; the end of the snapshot is what brings the new
        // contents to light.
        EXPECT_FALSE(ask(tree.roots()) == before) << change.name << ": read again once the snapshot is gone";
    }
}

TEST(ProcessorSnapshot, AFailedReadFailsAgainWithItsError)
{
    system_tree tree;
    // The tree has no online list yet, so the first query under this snapshot fails.
    const zrpal::processor_snapshot snapshot(tree.roots());
    EXPECT_EQ(count_records(tree.roots()).error, ERROR_FILE_NOT_FOUND);
    // The file now exists and would be valid, yet the remembered failure must win: a snapshot
    // gives one consistent picture, including what was missing.
    tree.write("online", "0\n");
    // Cleared so that the error found next has to be set again by the repeated query, not left
    // over from the first.
    SetLastError(ERROR_SUCCESS);
    const counts again = count_records(tree.roots());
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.error, ERROR_FILE_NOT_FOUND);
}

using zrfl_test::command_output;

// The other tests use fixture trees; this one reads the real system and compares it with what the
// nproc command prints, as text.
TEST(Machine, AgreesWithNprocAndTheScheduler)
{
    const counts got = count_records(zrpal::default_system_roots);
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(std::to_string(got.logical), command_output("nproc --all"));
    EXPECT_GE(got.logical, got.physical);
    EXPECT_GE(got.physical, 1u);
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    // Two ways to the processor count, the system information and the group records, must agree.
    EXPECT_EQ(info.dwNumberOfProcessors, got.logical);

    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask  = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask));
    // The mask has 64 bits and cannot show more processors than that, so the comparison is skipped
    // on larger machines. Plain nproc counts the processors this process may run on, which is what
    // the set bits stand for.
    if (got.logical <= 64) {
        EXPECT_EQ(std::to_string(__builtin_popcountll(process_mask)), command_output("nproc"));
    }
    // A process may not be allowed a processor that the system mask lacks.
    EXPECT_EQ(process_mask & ~system_mask, 0u);
    EXPECT_FALSE(GetProcessAffinityMask(reinterpret_cast<HANDLE>(8), &process_mask, &system_mask));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

} // namespace
