// Leak sessions and the leak-debug functions as a program uses them: the memory manager is built
// once per process from VELDAR_MEM_MGR, so each case runs in a child of its own (this program
// again), with the memory-event library preloaded as the process's heap where leak checking is to
// be on. A child reports failed assertions on standard error, which the parent shows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "child_process.hpp"
#include "failing_heap.hpp"
#include "fl/except/bad_alloc.hpp"
#include "fl/mem/leaks_debug.hpp"
#include "fl/mem/leaks_session.hpp"
#include "fl/mem/mobserver_admin.hpp"
#include "sanitizers.hpp"

namespace {

namespace mem   = foundation::core::mem;
namespace leaks = foundation::core::mem::leaks;
using zrfl_test::in_child;

constexpr const char* first_session_notice = "\n***VL_INFO: FIRST LeaksSession created.\n\n";
constexpr const char* cleaning_warning     = "***VL_WARN: Cleaning LeakSession before start\n";
constexpr const char* index_warning = "VL_WARN: No call sites tagged or invalid tagged call site index.\n";

// Failed assertions of a child go to standard error: its standard output is dropped.
class failures_to_stderr : public ::testing::EmptyTestEventListener {
    // Called for passed assertions too, hence the test. expect_clean_exit searches the child's
    // standard error for this prefix, so the two texts must stay the same.
    void OnTestPartResult(const ::testing::TestPartResult& result) override
    {
        if (result.failed())
            std::cerr << "CHILD FAILURE " << (result.file_name() != nullptr ? result.file_name() : "?") << ":"
                      << result.line_number() << ": " << result.summary() << std::endl;
    }
};

// Skips unless this is a child; then reports the child's failures on standard error.
#define CHILD_ENTRY()                                                                                        \
    do {                                                                                                     \
        if (!in_child())                                                                                     \
            GTEST_SKIP() << "run by the tests below";                                                        \
        ::testing::UnitTest::GetInstance()->listeners().Append(new failures_to_stderr);                      \
    } while (false)

// The search resumes one character after each hit, so overlapping hits count too: "aa" occurs
// twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The blocks this program leaks on purpose, kept where the compiler cannot see them go.
void* volatile leaked[8];

// Allocates `sizes` from one call site. Its name is looked for in the symbolic traces.
[[gnu::noinline]] void zrfl_test_leaky_function(const std::vector<std::size_t>& sizes)
{
    // Reading the function pointer through a volatile keeps the compiler from knowing that it
    // calls malloc, so it cannot drop the allocations. `sizes` may hold at most eight entries, the
    // length of leaked. Each call starts again at slot 0, so call free_leaked first or the earlier
    // pointers are overwritten.
    void* (*volatile allocate)(std::size_t) = &std::malloc;
    for (std::size_t i = 0; i < sizes.size(); ++i)
        leaked[i] = allocate(sizes[i]);
    asm volatile("" ::: "memory");
}

// Freeing null does nothing, so unused slots are harmless, and resetting each slot lets this run
// again without a double free.
void free_leaked()
{
    for (void* volatile& block : leaked) {
        std::free(block);
        block = nullptr;
    }
}

std::string symbolic_text(const leaks::callsite_trace& trace)
{
    std::ostringstream out;
    out << foundation::core::diag::symbolic;
    trace.format(out, nullptr);
    return out.str();
}

// The call site of `list` whose trace names the leaky function; null when there is none.
const leaks::callsite_list::value_type* leaky_site(const leaks::callsite_list& list)
{
    // The result points into `list`, so it must not be used after the list is refilled or
    // destroyed.
    for (const auto& site : list)
        if (symbolic_text(site.first).find("zrfl_test_leaky_function") != std::string::npos)
            return &site;
    return nullptr;
}

// What utMemDebugDispTaggedCallSite(index) writes to std::cout.
std::string displayed(unsigned int index)
{
    std::ostringstream out;
    // std::cout must get its own buffer back before `out` goes out of scope, or it would write
    // into a destroyed one.
    std::streambuf* const saved = std::cout.rdbuf(out.rdbuf());
    utMemDebugDispTaggedCallSite(index);
    std::cout.rdbuf(saved);
    return out.str();
}

// The trace part of a displayed call site: after the header and its empty line, before the two
// closing empty lines.
std::string displayed_trace(const std::string& text)
{
    // For "H\n\nT\n\n" start is 1 and the size 6, so the result is substr(3, 1), "T". The size
    // check keeps the unsigned subtraction from wrapping. The index warning has no empty line and
    // gives an empty string.
    const std::size_t start = text.find("\n\n");
    if (start == std::string::npos || text.size() < start + 2 + 2)
        return {};
    return text.substr(start + 2, text.size() - start - 2 - 2);
}

std::string file_text(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// --- child entries ------------------------------------------------------------------------------

TEST(LeakChild, SessionFindsALeakInANamedFunction)
{
    CHILD_ENTRY();
    ASSERT_TRUE(leaks::is_enabled());
    std::unique_ptr<leaks::Session> session = leaks::Session::Create();
    ASSERT_TRUE(session->isOK());

    // Not recording yet: nothing of this is tallied.
    zrfl_test_leaky_function({24});
    leaks::callsite_list sites;
    session->snapshot(sites);
    EXPECT_EQ(leaky_site(sites), nullptr);
    // Freed before recording starts, so the 24-byte block plays no part in the tallies below.
    free_leaked();

    // observe returns the previous state, not success: false for the first switch on, true for the
    // second, and true again when it is switched off below.
    EXPECT_FALSE(session->observe(true));
    EXPECT_TRUE(session->observe(true));
    zrfl_test_leaky_function({16, 64, 32});
    // Created while the first session records, but not recording itself. That is why its count
    // further down is 1 and does not include these three blocks.
    std::unique_ptr<leaks::Session> second = leaks::Session::Create();
    // A recording session refuses a snapshot, so observe(false) has to come first.
    EXPECT_THROW(session->snapshot(sites), leaks::SnapshotWhileActive);
    EXPECT_TRUE(session->observe(false));

    std::string calls;
    {
        // The results are held in variables for the whole block, so both registrations are still
        // in place when the snapshot is taken. `calls` is declared outside because the listeners
        // capture it by reference.
        const auto a = leaks::Session::registerListenerForSnapshotEvent([&] { calls += 'A'; });
        const auto b = leaks::Session::registerListenerForSnapshotEvent([&] { calls += 'B'; });
        session->snapshot(sites);
    }
    session->snapshot(sites);
    // The exact string fixes both the order, A before B as registered, and the number of calls,
    // two for each listener.
    EXPECT_EQ(calls, "ABAB");

    const auto* site = leaky_site(sites);
    ASSERT_NE(site, nullptr);
    // The three allocations share one call site and so one entry. The largest size, 64, comes in
    // the middle, so a maximum that merely kept the first or last size would fail.
    EXPECT_EQ(site->second.count, 3u);
    EXPECT_EQ(site->second.min, 16u);
    EXPECT_EQ(site->second.max, 64u);
    // Starting at 1 compares each entry with the one before it and is fine for an empty list. The
    // comparison is strict, so equal neighbours fail as well.
    for (std::size_t i = 1; i < sites.size(); ++i)
        EXPECT_TRUE(sites[i - 1].first < sites[i].first) << "ascending trace order at " << i;

    // Stopped: the tally is frozen, and still readable.
    EXPECT_TRUE(session->stop());
    EXPECT_FALSE(session->isOK());
    // Stopping twice is allowed and still returns true, although isOK is already false.
    EXPECT_TRUE(session->stop());
    // The blocks are freed after the stop, so the count of 3 below shows that a stopped session no
    // longer follows frees.
    free_leaked();
    leaks::callsite_list frozen;
    session->snapshot(frozen);
    ASSERT_NE(leaky_site(frozen), nullptr);
    EXPECT_EQ(leaky_site(frozen)->second.count, 3u);

    // A second session has its own tally, and sees the events the first sees.
    EXPECT_FALSE(second->observe(true));
    // Switching a stopped session on throws nothing, but it has no effect: its count is still 3
    // after the next allocation.
    EXPECT_FALSE(session->observe(true));
    zrfl_test_leaky_function({8});
    second->observe(false);
    session->observe(false);
    leaks::callsite_list theirs;
    second->snapshot(theirs);
    ASSERT_NE(leaky_site(theirs), nullptr);
    EXPECT_EQ(leaky_site(theirs)->second.count, 1u);
    session->snapshot(frozen);
    EXPECT_EQ(leaky_site(frozen)->second.count, 3u) << "a stopped session receives no events";
    // Both sessions have been told observe(false), but only the first was stopped. The second
    // still notices this free and loses the call site, so observe(false) ends the recording of new
    // blocks and not the tracking of those already tallied.
    free_leaked();
    second->snapshot(theirs);
    EXPECT_EQ(leaky_site(theirs), nullptr);
}

TEST(LeakChild, LeakDebugFunctionsCountTagAndPrint)
{
    CHILD_ENTRY();
    unsigned int* counts = nullptr;
    // With no session yet, stop and quit return false, and count-and-tag returns 0 without
    // touching the caller's pointer.
    EXPECT_FALSE(utCheckMallocQuitLeaks());
    EXPECT_FALSE(utCheckMallocStopLeaks());
    EXPECT_EQ(utMemDebugCountAndTag(&counts), 0u);
    EXPECT_EQ(counts, nullptr);
    EXPECT_EQ(displayed(0), index_warning);

    // The marker creates the session and starts recording, so it has to precede the leak. The
    // parent counts the warning of the second call, which must appear exactly once in the whole
    // child.
    utMemDebugClearMarker();
    utMemDebugClearMarker(); // warns
    EXPECT_EQ(utMemDebugCountTagged(&counts), 0u) << "nothing tagged yet";
    zrfl_test_leaky_function({16, 64, 32});
    // Returns the number of tagged call sites and points counts at one number per site. It also
    // writes the dump file that is compared below.
    const unsigned int n = utMemDebugCountAndTag(&counts);
    ASSERT_GT(n, 0u);
    ASSERT_NE(counts, nullptr);
    // n serves as "not found", since valid indexes end at n - 1. The search is needed because
    // other call sites may be tagged too, in an order this test does not fix.
    unsigned int at = n;
    std::string dump_expected;
    for (unsigned int i = 0; i < n; ++i) {
        const std::string text = displayed(i);
        if (text.find("zrfl_test_leaky_function") != std::string::npos)
            at = i;
        // Rebuilds the dump from the displayed traces: each block ends with one newline, and each
        // block after the first starts with another. Dump and display must therefore agree on
        // indexes and traces.
        dump_expected += (i > 0 ? "\nMLEAKS CALLSITE " : "MLEAKS CALLSITE ") + std::to_string(i) + "\n" +
                         displayed_trace(text) + "\n";
    }
    ASSERT_LT(at, n) << "the leaky function is tagged";
    EXPECT_EQ(counts[at], 3u);
    // The header gives the count, then the smallest and largest size: three blocks of 16, 64 and
    // 32 bytes read "3 blocks (16, 64)".
    EXPECT_EQ(displayed(at), std::to_string(at) + ". Found 3 blocks (16, 64) in use\n\n" +
                                 displayed_trace(displayed(at)) + "\n\n");
    EXPECT_NE(displayed_trace(displayed(at)).find("zrfl_test_leaky_function"), std::string::npos);
    // n is one past the last tagged site, the first index that must be refused.
    EXPECT_EQ(displayed(n), index_warning);
    EXPECT_EQ(file_text(std::getenv("VELDAR_MLEAKS_DUMP_FILE")), dump_expected);

    // Freed: the tagged call site counts 0 now, and prints in the singular.
    free_leaked();
    // Counts the sites tagged earlier again instead of choosing new ones, so the result is still n
    // although the leaky function holds nothing now. The sizes 16 and 64 stay in the header even
    // at count 0.
    EXPECT_EQ(utMemDebugCountTagged(&counts), n);
    EXPECT_EQ(counts[at], 0u);
    EXPECT_EQ(displayed(at), std::to_string(at) + ". Found 0 block (16, 64) in use\n\n" +
                                 displayed_trace(displayed(at)) + "\n\n");

    EXPECT_TRUE(utCheckMallocStopLeaks());
    EXPECT_TRUE(utCheckMallocQuitLeaks());
    // The first quit removed the session, so there is nothing left to quit. The marker further
    // down starts a new one, which is why the last quit returns true again.
    EXPECT_FALSE(utCheckMallocQuitLeaks());
    EXPECT_EQ(displayed(0), index_warning) << "quit forgets the tags";
    utMemDebugClearMarker();
    utMemDebugClearMarker(); // warns no more
    EXPECT_TRUE(utCheckMallocQuitLeaks());
}

TEST(LeakChild, CountAndTagRightAfterAMarker)
{
    CHILD_ENTRY();
    utMemDebugClearMarker();
    unsigned int* counts = nullptr;
    EXPECT_EQ(utMemDebugCountAndTag(&counts), 0u);
    // A missing file would read as empty too; the parent tells the difference by looking for the
    // opening and closing lines.
    EXPECT_EQ(file_text(std::getenv("VELDAR_MLEAKS_DUMP_FILE")), "");
}

TEST(LeakChild, DumpIntoAMissingDirectory)
{
    CHILD_ENTRY();
    utMemDebugClearMarker();
    zrfl_test_leaky_function({40});
    unsigned int* counts = nullptr;
    // The dump cannot be opened here, yet tagging and counting must give their normal result.
    const unsigned int n = utMemDebugCountAndTag(&counts);
    ASSERT_GT(n, 0u);
    // Adds up all sites that name the function, so the check does not depend on how many entries
    // its one block of 40 bytes falls under.
    unsigned int found = 0;
    for (unsigned int i = 0; i < n; ++i)
        if (displayed(i).find("zrfl_test_leaky_function") != std::string::npos)
            found += counts[i];
    EXPECT_EQ(found, 1u);
    free_leaked();
}

TEST(LeakChild, WithoutLeakChecking)
{
    CHILD_ENTRY();
    EXPECT_FALSE(leaks::is_enabled());
    // Written out instead of EXPECT_THROW because the text of what() is checked as well.
    try {
        leaks::Session::Create();
        ADD_FAILURE() << "a session without leak checking";
    } catch (const leaks::NotAvailable& e) {
        EXPECT_STREQ(e.what(), "Unknown exception");
    }
    // Of the debug functions called here only the marker throws; the others return false or 0, as
    // they do when there is no session.
    EXPECT_THROW(utMemDebugClearMarker(), leaks::NotAvailable);
    EXPECT_FALSE(utCheckMallocQuitLeaks());
    EXPECT_FALSE(utCheckMallocStopLeaks());
    // counts starts at a known address, so the check below can tell an untouched pointer from one
    // that was set to null.
    unsigned int sentinel = 7;
    unsigned int* counts  = &sentinel;
    EXPECT_EQ(utMemDebugCountAndTag(&counts), 0u);
    EXPECT_EQ(utMemDebugCountTagged(&counts), 0u);
    EXPECT_EQ(counts, &sentinel);
    EXPECT_EQ(displayed(0), index_warning);
}

// Bypass memory that runs out on request, for an administrator that takes the published one's place.
bool bypass_exhausted = false;
// This and the two functions after it fail together once the flag is set. Freeing stays with
// std::free, so memory can still be given back while nothing can be allocated.
void* failing_malloc(std::size_t size)
{
    return bypass_exhausted ? nullptr : std::malloc(size);
}
void* failing_calloc(std::size_t count, std::size_t size)
{
    return bypass_exhausted ? nullptr : std::calloc(count, size);
}
void* failing_realloc(void* block, std::size_t size)
{
    return bypass_exhausted ? nullptr : std::realloc(block, size);
}
// Ignores the function it is given, so the substitute administrator never hooks into the real heap
// events.
void no_events(mem::detail::tev_event_function) {}

TEST(LeakChild, DestroyingASessionWhoseRemovalFailsThrowsNothing)
{
    CHILD_ENTRY();
    // Created before the substitute administrator, so creation still has working memory and only
    // the removal meets the failure.
    std::unique_ptr<leaks::Session> session = leaks::Session::Create();
    mem::detail::tev_entry_points entry;
    entry.set_event_fcnP = &no_events;
    entry.malloc_bypass  = &failing_malloc;
    entry.calloc_bypass  = &failing_calloc;
    entry.realloc_bypass = &failing_realloc;
    entry.free_bypass    = &std::free;
    // Constructing an administrator publishes it, as the assertion below confirms; from then on
    // the session's removal goes through the failing functions.
    mem::MObserverAdmin exhausted(entry);
    ASSERT_EQ(mem::detail::published_observer_admin(), &exhausted);
    bypass_exhausted = true;
    EXPECT_THROW(session->stop(), std::bad_alloc);
    // A stop that throws must leave the session as it was, so the destructor has to try the
    // removal again.
    EXPECT_TRUE(session->isOK());
    // The destructor runs while memory is still exhausted. An exception leaving it would end the
    // process, and the line printed below would never reach the parent.
    session.reset();
    bypass_exhausted = false;
    std::cerr << "session destroyed" << std::endl;
}

TEST(LeakChild, CountsKeepUpWithTheTagsWhenMemoryRunsOut)
{
    CHILD_ENTRY();
    utMemDebugClearMarker();
    zrfl_test_leaky_function({16});
    unsigned int* counts = nullptr;
    unsigned int n       = 0;
    // Each round lets the call get one allocation further before it fails, so every allocation on
    // the way is the failing one once. The loop ends when a call succeeds; the limit of 1000 keeps
    // a call that never succeeds from looping forever.
    for (int failing = 0; n == 0 && failing < 1000; ++failing) {
        zrfl_test::fail_nth_new_on_this_thread(failing);
        try {
            // When this throws, n keeps its 0 and the next round tries again.
            n = utMemDebugCountAndTag(&counts);
        } catch (const std::bad_alloc&) {
        }
        // Has to be switched off before the checks, because they and the assertions allocate
        // memory themselves.
        zrfl_test::fail_nth_new_on_this_thread(-1);
        // Every tagged call site has its count, also after a failure.
        unsigned int* now        = nullptr;
        // A failed call may have left tags behind or none, so both are accepted. The loop reads
        // one count for each known site.
        const unsigned int known = utMemDebugCountTagged(&now);
        unsigned int sum         = 0;
        for (unsigned int i = 0; i < known; ++i)
            sum += now[i];
        // The 16-byte block is still allocated, so any tagged set must add up to at least 1; with
        // no tags the sum is 0.
        EXPECT_GE(sum, known == 0 ? 0u : 1u) << "after failing allocation " << failing;
        if (known > 0) {
            EXPECT_NE(displayed(0), index_warning);
        }
    }
    EXPECT_GT(n, 0u);
    free_leaked();
}

// --- the cases ------------------------------------------------------------------------------------

std::vector<std::string> leak_checking(std::vector<std::string> more = {})
{
    // `more` is taken by value and extended, so a caller passes only its own NAME=value strings.
    // Leak checking needs both the variable and the preloaded library; LeakSessionsOff sets the
    // variable alone and gets no sessions.
    more.push_back(zrfl_test::child_entry());
    more.push_back("VELDAR_MEM_MGR=leakcheck");
    more.push_back(std::string("LD_PRELOAD=") + ZRTEV_PATH);
    return more;
}

// A fresh directory of this test's own, removed with what it holds.
class dump_directory {
public:
    // The tests create this object before they run the child and keep it to the end, so the
    // directory exists for as long as the child may write there.
    dump_directory()
    {
        char name[] = "/tmp/zrfl-leak-dump-XXXXXX";
        path_       = ::mkdtemp(name) != nullptr ? name : "";
    }
    ~dump_directory()
    {
        ::unlink(file().c_str());
        ::rmdir(path_.c_str());
    }
    std::string file() const { return path_ + "/dump.txt"; }

private:
    std::string path_;
};

class LeakSessions : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running. LeakSessionsOff does not use this
        // fixture: it preloads nothing and can run under a sanitizer.
        if (zrfl_test::under_any_sanitizer)
            GTEST_SKIP() << "a sanitizer's heap cannot be replaced by the memory-event library";
    }
};

void expect_clean_exit(const zrfl_test::child_result& r)
{
    // Checked first, because an exit code means something only after a normal exit. A failure here
    // leaves only this helper; the calling test goes on with its own checks.
    ASSERT_TRUE(r.exited) << "signal " << r.signal << (r.timed_out ? " (timed out)" : "") << "\n" << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("CHILD FAILURE"), std::string::npos) << r.err;
}

TEST_F(LeakSessions, ASessionFindsALeakInANamedFunction)
{
    const auto r = zrfl_test::run_child("LeakChild.SessionFindsALeakInANamedFunction", leak_checking());
    expect_clean_exit(r);
    // The child creates two sessions, but the notice belongs to the first one of the process.
    EXPECT_EQ(occurrences(r.err, first_session_notice), 1u) << r.err;
}

TEST_F(LeakSessions, TheLeakDebugFunctionsCountTagPrintAndDump)
{
    dump_directory directory;
    const auto r = zrfl_test::run_child("LeakChild.LeakDebugFunctionsCountTagAndPrint",
                                        leak_checking({"VELDAR_MLEAKS_DUMP_FILE=" + directory.file()}));
    expect_clean_exit(r);
    // The child calls the marker twice in a row on two occasions. Only the first pair may warn, so
    // a count of 2 would mean that the second pair warned too.
    EXPECT_EQ(occurrences(r.err, cleaning_warning), 1u) << r.err;
    EXPECT_EQ(occurrences(r.err, first_session_notice), 1u) << r.err;
    // The child also calls count-and-tag before any session exists; one opening line in total
    // shows that this call opens no file.
    EXPECT_EQ(occurrences(r.err, "Dumping MLEAKS " + directory.file() + "\n"), 1u) << r.err;
    EXPECT_EQ(occurrences(r.err, "Dumping MLEAKS. Closed " + directory.file() + "\n"), 1u) << r.err;
}

TEST_F(LeakSessions, ACountAndTagWithNothingLeakedWritesAnEmptyDump)
{
    dump_directory directory;
    const auto r = zrfl_test::run_child("LeakChild.CountAndTagRightAfterAMarker",
                                        leak_checking({"VELDAR_MLEAKS_DUMP_FILE=" + directory.file()}));
    expect_clean_exit(r);
    // The two lines are searched as one string, so nothing may be written to standard error
    // between opening and closing.
    EXPECT_NE(r.err.find("Dumping MLEAKS " + directory.file() + "\nDumping MLEAKS. Closed " +
                         directory.file() + "\n"),
              std::string::npos)
        << r.err;
}

TEST_F(LeakSessions, ADumpIntoAMissingDirectoryIsReportedAndCountingGoesOn)
{
    // The process id makes it unlikely that the directory happens to exist.
    const std::string file = "/tmp/zrfl-no-such-directory-" + std::to_string(::getpid()) + "/dump.txt";
    const auto r           = zrfl_test::run_child("LeakChild.DumpIntoAMissingDirectory",
                                                  leak_checking({"VELDAR_MLEAKS_DUMP_FILE=" + file}));
    expect_clean_exit(r);
    EXPECT_NE(r.err.find("Failed openning " + file + "; errno=2\n"), std::string::npos) << r.err;
    // The opening and closing lines both begin with this text, so one search rules out both.
    EXPECT_EQ(r.err.find("Dumping MLEAKS"), std::string::npos) << r.err;
}

TEST_F(LeakSessions, DestroyingASessionLetsNoExceptionOut)
{
    const auto r =
        zrfl_test::run_child("LeakChild.DestroyingASessionWhoseRemovalFailsThrowsNothing", leak_checking());
    expect_clean_exit(r);
    // Printed after the session's destruction, so finding it proves that the child got past that
    // point.
    EXPECT_NE(r.err.find("session destroyed"), std::string::npos) << r.err;
}

TEST_F(LeakSessions, CountsAreNeverShorterThanTheTagsWhenMemoryRunsOut)
{
    const auto r =
        zrfl_test::run_child("LeakChild.CountsKeepUpWithTheTagsWhenMemoryRunsOut", leak_checking());
    // The checks on tags and counts run in the child, after every round; here only its clean end
    // matters.
    expect_clean_exit(r);
}

// Without the memory-event library, and with leak checking not asked for: no sessions, no notice.
TEST(LeakSessionsOff, CreateThrowsNotAvailableAndTheDebugFunctionsDoNothing)
{
    // The first value asks for leak checking without the library it needs, the second does not ask
    // for it. The child must behave the same in both cases.
    for (const char* options : {"VELDAR_MEM_MGR=leakcheck", "VELDAR_MEM_MGR=release"}) {
        const auto r =
            zrfl_test::run_child("LeakChild.WithoutLeakChecking", {zrfl_test::child_entry(), options});
        expect_clean_exit(r);
        EXPECT_EQ(r.err.find("VL_INFO"), std::string::npos) << options << "\n" << r.err;
    }
}

} // namespace
