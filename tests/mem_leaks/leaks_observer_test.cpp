// The leak observer's hooks fed directly with event records: block addresses and frames are plain
// numbers, which the observer never follows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "cold_calls.hpp"
#include "fl/mem/leaks_observer.hpp"
#include "fl/test/whoopsiecator.hpp"

namespace {

namespace mem    = foundation::core::mem;
namespace leaks  = foundation::core::mem::leaks;
namespace detail = foundation::core::mem::detail;
using foundation::core::test::whoopsiecator;

void* address(std::uintptr_t value)
{
    return reinterpret_cast<void*>(value);
}

// A call stack of `n` frames: base, base + 1, ...
struct stack {
    // With the default depth, stack(0x100) holds the frames 0x100 to 0x103.
    explicit stack(std::uintptr_t base, std::size_t n = 4)
    {
        for (std::size_t i = 0; i < n; ++i)
            frames.push_back(address(base + i));
    }
    std::vector<void*> frames;
};

// The record borrows the frames of `at` by pointer, so it is good only as long as that stack
// lives. A temporary stack lasts to the end of the full expression it is written in.
tevEventArgs allocation(void* result, std::uint64_t size, const stack& at, std::uint64_t count = 0)
{
    return tevEventArgs{nullptr, size, count, result, at.frames.size(), at.frames.data(), nullptr};
}
tevEventArgs release(void* block)
{
    return tevEventArgs{block, 0, 0, nullptr, 0, nullptr, nullptr};
}
// realloc(block, size) giving `result`. As the memory-event library does, one record serves both
// halves: the result is filled in between them.
struct reallocation {
    // The record starts with a null result, as in the first half of a reallocation, and the
    // outcome is kept aside until done() copies it in.
    reallocation(void* block, std::uint64_t size, void* outcome, const stack& at)
        : args{block, size, 0, nullptr, at.frames.size(), at.frames.data(), nullptr}, result(outcome)
    {
    }
    // The record of the second half.
    void done() { args.out_pointer = result; }
    tevEventArgs args;
    void* result;
};

// Both halves of `r`, handed to each observer in turn (as the administrator hands them out).
template <class... Observers>
void realloc_events(reallocation r, Observers&... observers)
{
    (observers.realloc_pre(r.args), ...);
    // Filled in only after every observer has seen the first half, so each one has to keep its own
    // note of the old block until the second half arrives.
    r.done();
    (observers.realloc_post(r.args), ...);
    // The record is shared, so a note that one observer left in this word would be seen or
    // overwritten by the next.
    EXPECT_EQ(r.args.scratch, nullptr) << "the event's own word stays untouched";
}

template <class Observer>
detail::LOstats stats_of(Observer& observer)
{
    detail::LOstats stats;
    observer.get_stats(stats);
    return stats;
}

template <class Observer>
leaks::CSinfo info_of(Observer& observer, void* block)
{
    leaks::CSinfo info;
    // A value no test expects, so a lookup that returns without filling `info` shows up instead of
    // passing for a count of 0.
    info.count = 999;
    EXPECT_TRUE(observer.get_callsite_info(block, info)) << block;
    return info;
}

template <class Observer>
bool recorded(Observer& observer, void* block)
{
    leaks::CSinfo info;
    return observer.get_callsite_info(block, info);
}

using observer = detail::LeaksObserver<std::allocator>;

class LeaksObserver : public ::testing::Test {
protected:
    // Each test starts with recording on and an empty tally.
    void SetUp() override { observer_.observe(true); }
    // Several tests have stopped the observer by now; a second stop merely returns false.
    void TearDown() override { observer_.observe(false); }
    observer observer_;
};

TEST_F(LeaksObserver, IgnoresAnAllocationWithoutResultOrFrames)
{
    // A stack of no frames gives a record with a result but nothing to key a call site by.
    const stack none(0x100, 0);
    const tevEventArgs ignored[] = {allocation(nullptr, 8, stack(0x100)), allocation(address(0x10), 8, none)};
    for (const tevEventArgs& args : ignored) {
        // Each record goes through all three allocating hooks, because a reallocation of null must
        // ignore the same input as malloc and calloc do.
        observer_.malloc_post(args);
        observer_.calloc_post(args);
        reallocation from_null(nullptr, 8, args.out_pointer, stack(0x100, args.frame_count));
        realloc_events(from_null, observer_);
    }
    detail::LOstats stats;
    // A marker that shows whether get_stats() writes a field it should leave alone.
    stats.reserved = 77;
    observer_.get_stats(stats);
    EXPECT_TRUE(stats.observing);
    EXPECT_EQ(stats.callsites, 0u);
    EXPECT_EQ(stats.blocks, 0u);
    EXPECT_EQ(stats.reserved, 77u) << "the fourth field is the caller's";
}

TEST_F(LeaksObserver, CountsBlocksPerCallSiteWithTheirSizeRange)
{
    const stack site(0x100);
    observer_.malloc_post(allocation(address(0x10), 0, site));
    EXPECT_EQ(info_of(observer_, address(0x10)).max, 0u) << "a first size 0 records no size";
    observer_.malloc_post(allocation(address(0x20), 5, site));
    observer_.malloc_post(allocation(address(0x30), 40, site));
    // The size of a calloc is size times count, here 8 * 10 = 80, which becomes the largest size
    // of the site.
    observer_.calloc_post(allocation(address(0x40), 8, site, 10)); // 80 bytes
    observer_.malloc_post(allocation(address(0x50), 3, site));
    observer_.malloc_post(allocation(address(0x60), 7, stack(0x200)));
    const leaks::CSinfo info = info_of(observer_, address(0x20));
    // Blocks 0x10 to 0x50 share the site and 0x60 has its own. The size 0 of the first block does
    // not count as the smallest, otherwise min would be 0 and not 3.
    EXPECT_EQ(info.count, 5u);
    EXPECT_EQ(info.min, 3u);
    EXPECT_EQ(info.max, 80u);
    EXPECT_EQ(stats_of(observer_).callsites, 2u);

    // Frees apply also when not observing; the call site goes with its last block. Unknown and
    // null blocks are ignored.
    observer_.observe(false);
    observer_.malloc_post(allocation(address(0x70), 7, site));
    EXPECT_FALSE(recorded(observer_, address(0x70)));
    // Four of these are recorded blocks of the first site, 0x70 was refused above and 0x0 is null.
    // Block 0x50 still holds the site, so both call sites remain.
    for (std::uintptr_t block : {0x10, 0x20, 0x30, 0x40, 0x70, 0x0})
        observer_.free_pre(release(address(block)));
    EXPECT_EQ(stats_of(observer_).callsites, 2u);
    // This takes the site's last block, which leaves only block 0x60 under its own site.
    observer_.free_pre(release(address(0x50)));
    EXPECT_FALSE(recorded(observer_, address(0x50)));
    EXPECT_EQ(stats_of(observer_).callsites, 1u);
    EXPECT_EQ(stats_of(observer_).blocks, 1u);
}

// Call sites whose blocks come and go: many at once (more than the observer keeps for reuse),
// and one site over and over; each comes back as a new call site, with no trace of its past.
TEST_F(LeaksObserver, ACallSiteThatLostItsLastBlockComesBackAsANewOne)
{
    constexpr std::uintptr_t sites = 40;
    // The sizes are 100, 101 and 102 in the three rounds. Any range carried over from them would
    // show up in the size check at the end, where the blocks have 5 bytes.
    for (int round = 0; round < 3; ++round) {
        for (std::uintptr_t site = 0; site < sites; ++site)
            observer_.malloc_post(
                allocation(address(0x10 * (site + 1)), 100 + round, stack(0x1000 * (site + 1))));
        EXPECT_EQ(stats_of(observer_).callsites, sites);
        for (std::uintptr_t site = 0; site < sites; ++site)
            observer_.free_pre(release(address(0x10 * (site + 1))));
        EXPECT_EQ(stats_of(observer_).callsites, 0u);
        EXPECT_EQ(stats_of(observer_).blocks, 0u);
    }
    for (std::uintptr_t site = 0; site < sites; ++site)
        observer_.malloc_post(allocation(address(0x10 * (site + 1)), 5, stack(0x1000 * (site + 1))));
    observer_.observe(false);
    leaks::callsite_list listed;
    observer_.snapshot(listed);
    ASSERT_EQ(listed.size(), sites);
    for (std::size_t i = 0; i < listed.size(); ++i) {
        // The snapshot is ordered by trace and the first frames rise with the site number, so
        // entry i belongs to site i.
        EXPECT_EQ(listed[i].first[0], address(0x1000 * (i + 1)));
        EXPECT_EQ(listed[i].second.count, 1u);
        EXPECT_EQ(listed[i].second.min, 5u) << "sizes seen before the site was gone are forgotten";
        EXPECT_EQ(listed[i].second.max, 5u);
    }
    for (std::uintptr_t site = 0; site < sites; ++site)
        observer_.free_pre(release(address(0x10 * (site + 1))));
    // The list still holds 40 entries from the last snapshot, so this also shows that a snapshot
    // replaces the contents instead of adding to them.
    observer_.snapshot(listed);
    EXPECT_TRUE(listed.empty());
}

TEST_F(LeaksObserver, TellsApartStacksThatDifferInAnyOneFrame)
{
    // Stacks of 20 frames, each differing from the first in one frame, allocating in turn.
    std::vector<stack> stacks(20, stack(0x100, 20));
    // Stack 0 keeps the common frames, and stack i differs from it at frame i alone. A comparison
    // that skipped that frame would merge the two and give a count above 3.
    for (std::size_t i = 1; i < stacks.size(); ++i)
        stacks[i].frames[i] = address(0x9000 + i);
    // Each pass gives every stack one block at a fresh address, 60 blocks in all. Allocating in
    // turn means that a call site is looked up again after 19 others.
    for (int round = 0; round < 3; ++round)
        for (std::size_t i = 0; i < stacks.size(); ++i)
            observer_.malloc_post(allocation(address(0x10 * (1 + i + round * stacks.size())), 8, stacks[i]));
    EXPECT_EQ(stats_of(observer_).callsites, stacks.size());
    for (std::size_t i = 0; i < stacks.size(); ++i)
        EXPECT_EQ(info_of(observer_, address(0x10 * (1 + i))).count, 3u) << i;
}

TEST_F(LeaksObserver, KeysACallSiteByItsFirst48Frames)
{
    stack deep(0x1000, 60);
    observer_.malloc_post(allocation(address(0x10), 8, deep));
    // Index 50 lies beyond the first 48 frames, so this stack still names the same call site.
    deep.frames[50] = address(0x9999);
    observer_.malloc_post(allocation(address(0x20), 8, deep));
    // Index 47 is the last frame that counts, so changing it makes a new call site.
    deep.frames[47] = address(0x9999);
    observer_.malloc_post(allocation(address(0x30), 8, deep));
    EXPECT_EQ(info_of(observer_, address(0x10)).count, 2u);
    EXPECT_EQ(info_of(observer_, address(0x30)).count, 1u);

    observer_.observe(false);
    leaks::callsite_list sites;
    observer_.snapshot(sites);
    ASSERT_EQ(sites.size(), 2u);
    ASSERT_EQ(sites[0].first.size(), 48u);
    EXPECT_TRUE(std::equal(sites[0].first.begin(), sites[0].first.end(), stack(0x1000, 48).frames.begin()));
    // The two traces agree up to index 46. There the first has 0x1000 + 47 = 0x102f, which is
    // below 0x9999, so the changed one sorts second.
    EXPECT_EQ(sites[1].first[47], address(0x9999));
}

TEST_F(LeaksObserver, TheSameAddressTwiceKeepsTheFirstRecordAndCountsAnError)
{
    observer_.malloc_post(allocation(address(0x10), 8, stack(0x100)));
    // A different stack and size, so the record that wins can be told by its size.
    observer_.malloc_post(allocation(address(0x10), 16, stack(0x200)));
    EXPECT_EQ(info_of(observer_, address(0x10)).max, 8u);
    observer_.observe(false);
    leaks::callsite_list sites;
    testing::internal::CaptureStderr();
    // Errors are gathered while the hooks run and written out by the snapshot, which is why the
    // capture starts just before it.
    observer_.snapshot(sites);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "MLEAKS ERR: (occured 1): Allocation: given pointer is already observed\n");
    // The second call site stays, with no block and the size it saw.
    ASSERT_EQ(sites.size(), 2u);
    EXPECT_EQ(sites[1].second.count, 0u);
    EXPECT_EQ(sites[1].second.max, 16u);
}

TEST_F(LeaksObserver, FollowsEachKindOfReallocation)
{
    const stack first(0x100), moved(0x200);
    struct row {
        const char* what;
        std::uint64_t size;
        std::uintptr_t result;
        // Whether the observer records during the reallocation. The two blocks before it are
        // always recorded.
        bool observing;
        bool old_recorded, new_recorded;
        // Two blocks start there, 0x10 and 0x20. One that moves or is released leaves 1, and a
        // failed move puts 0x10 back and leaves 2.
        std::uint32_t old_site_count; // blocks left at the first call site
    };
    // A null result has two meanings: with size 64 the reallocation failed and the old block lives
    // on, with size 0 the block was released. When not observing, the old block still leaves the
    // tally but the new one is not entered.
    const row rows[] = {
        {"moved", 64, 0x90, true, false, true, 1},
        {"in place", 64, 0x10, true, true, true, 1},
        {"moved, not observing", 64, 0x90, false, false, false, 1},
        {"failed", 64, 0x0, true, true, false, 2},
        {"to size 0, null", 0, 0x0, true, false, false, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // A fresh observer for each row, so the rows can use the same addresses.
        observer o;
        o.observe(true);
        o.malloc_post(allocation(address(0x10), 8, first));
        o.malloc_post(allocation(address(0x20), 8, first));
        o.observe(r.observing);
        realloc_events(reallocation(address(0x10), r.size, address(r.result), moved), o);
        EXPECT_EQ(info_of(o, address(0x20)).count, r.old_site_count);
        // In place, 0x10 is the old and the new address at once, and the checks on the new block
        // cover it.
        if (r.result != 0x10) {
            EXPECT_EQ(recorded(o, address(0x10)), r.old_recorded);
        }
        if (r.new_recorded) {
            const leaks::CSinfo info = info_of(o, address(r.result));
            EXPECT_EQ(info.count, 1u) << "recorded under the reallocation's stack";
            EXPECT_EQ(info.max, 64u);
        } else if (r.result != 0) {
            EXPECT_FALSE(recorded(o, address(r.result)));
        }
        if (r.old_recorded && r.result == 0) {
            // The size is the original 8, not the 64 that was asked for, so the failed request
            // leaves no mark on the restored block.
            EXPECT_EQ(info_of(o, address(0x10)).max, 8u) << "restored under its first call site";
        }
        o.observe(false);
    }

    // realloc(null, n) records like malloc; realloc of an unknown block only records the result.
    realloc_events(reallocation(nullptr, 24, address(0x30), first), observer_);
    // No block was recorded at 0x77, so there is nothing to take out, and the result is entered
    // like any new block.
    realloc_events(reallocation(address(0x77), 32, address(0x40), moved), observer_);
    EXPECT_EQ(info_of(observer_, address(0x30)).max, 24u);
    EXPECT_EQ(info_of(observer_, address(0x40)).max, 32u);
    EXPECT_EQ(stats_of(observer_).blocks, 2u);
}

// Both observers see the same event records, as the administrator hands them out.
TEST(LeaksObservers, TwoObserversFollowOneReallocationEach)
{
    observer a, b;
    const stack first(0x100), moved(0x200);
    for (observer* o : {&a, &b}) {
        o->observe(true);
        o->malloc_post(allocation(address(0x10), 8, first));
        o->malloc_post(allocation(address(0x20), 8, first));
    }
    // The first reallocation fails and the second moves its block. Both observers have to get both
    // right from the same two records.
    realloc_events(reallocation(address(0x10), 64, nullptr, moved), a, b);
    realloc_events(reallocation(address(0x20), 64, address(0x90), moved), a, b);
    for (observer* o : {&a, &b}) {
        const leaks::CSinfo restored = info_of(*o, address(0x10));
        // Block 0x20 has moved away, so the restored block is alone at the first call site.
        EXPECT_EQ(restored.count, 1u);
        EXPECT_EQ(restored.max, 8u);
        EXPECT_FALSE(recorded(*o, address(0x20)));
        EXPECT_EQ(info_of(*o, address(0x90)).max, 64u);
        EXPECT_EQ(stats_of(*o).callsites, 2u);
        o->observe(false);
    }
}

TEST_F(LeaksObserver, SnapshotsOnlyWhileNotObservingInTraceOrder)
{
    observer_.malloc_post(allocation(address(0x10), 8, stack(0x300)));
    // This stack and the next share their first two frames and differ only in depth, which tests
    // how a prefix is ordered.
    observer_.malloc_post(allocation(address(0x20), 8, stack(0x100, 6)));
    observer_.malloc_post(allocation(address(0x30), 8, stack(0x100, 2)));
    const stack before(0x900);
    // The list holds one entry beforehand, so that the refused snapshot can be seen to leave it as
    // it was.
    leaks::callsite_list sites{{leaks::callsite_trace(before.frames.begin(), before.frames.end()), {}}};
    try {
        observer_.snapshot(sites);
        ADD_FAILURE() << "a snapshot while observing";
    } catch (const leaks::SnapshotWhileActive& e) {
        EXPECT_STREQ(e.what(), "Unknown exception");
    }
    ASSERT_EQ(sites.size(), 1u);
    EXPECT_EQ(sites[0].first[0], address(0x900));

    // observe() returns whether the observer was recording before the call: true here, and false
    // for the second stop at the end of the test.
    EXPECT_TRUE(observer_.observe(false));
    observer_.snapshot(sites);
    std::vector<std::size_t> sizes;
    for (const auto& site : sites)
        sizes.push_back(site.first.size());
    // Traces compare frame by frame. The two that begin with 0x100 come before the one at 0x300,
    // although that one was allocated first.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 6, 4})) << "a proper prefix comes first";
    EXPECT_EQ(sites[2].first[0], address(0x300));
    EXPECT_FALSE(observer_.observe(false));
}

TEST_F(LeaksObserver, WritesErrorsInTheirOrderAndThenClearsThem)
{
    // Error 1: a failed reallocation finds its block recorded again meanwhile; error 2: an
    // allocation at a recorded address (twice).
    observer_.malloc_post(allocation(address(0x10), 8, stack(0x100)));
    observer_.malloc_post(allocation(address(0x10), 8, stack(0x100)));
    observer_.malloc_post(allocation(address(0x20), 8, stack(0x100)));
    observer_.malloc_post(allocation(address(0x20), 8, stack(0x100)));
    reallocation failed(address(0x30), 16, nullptr, stack(0x200));
    observer_.malloc_post(allocation(address(0x30), 8, stack(0x100)));
    // The first half takes 0x30 out of the tally, which lets the allocation below record the same
    // address again before the failure is known.
    observer_.realloc_pre(failed.args);
    observer_.malloc_post(allocation(address(0x30), 8, stack(0x400)));
    failed.done();
    // The failed reallocation would now put 0x30 back under its first site, but the address is
    // taken. The newer record stays and the error is counted.
    observer_.realloc_post(failed.args);
    observer_.observe(false);

    leaks::callsite_list sites;
    testing::internal::CaptureStderr();
    observer_.snapshot(sites);
    // The second snapshot adds no line, because the first one cleared the counts. The lines follow
    // the error number, not time: error 1 happened last and is written first.
    observer_.snapshot(sites);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "MLEAKS ERR: (occured 1): Failed realloc: restoring original pointer: already observed\n"
              "MLEAKS ERR: (occured 2): Allocation: given pointer is already observed\n");
    // The block that could not be restored leaves its first call site.
    EXPECT_EQ(info_of(observer_, address(0x10)).count, 2u);
    EXPECT_EQ(info_of(observer_, address(0x30)).count, 1u);
}

// Hooks run on every allocating thread at once; each thread's reallocations keep their own stash.
TEST(LeaksObservers, FollowsReallocationsOnManyThreadsAtOnce)
{
    observer o;
    o.observe(true);
    std::vector<std::thread> threads;
    for (std::uintptr_t t = 1; t <= 4; ++t)
        threads.emplace_back([&o, t] {
            // The stacks of different threads share no frame, so each thread works on call sites
            // of its own within the one shared tally.
            const stack here(0x100 * t), there(0x1000 * t);
            for (std::uintptr_t i = 0; i < 2000; ++i) {
                // The thread number in the upper half keeps the address ranges apart. Within a
                // thread, blocks lie 16 apart with the moved address 8 above, so no address is
                // used twice.
                void* block = address((t << 32) + 16 * i);
                void* moved = address((t << 32) + 16 * i + 8);
                o.malloc_post(allocation(block, 8, here));
                realloc_events(reallocation(block, 16, moved, there), o);
                // The second half must find what this thread noted in the first, or the block
                // would not be restored for the release that follows.
                realloc_events(reallocation(moved, 32, nullptr, here), o); // fails: stays
                o.free_pre(release(moved));
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    const detail::LOstats stats = stats_of(o);
    EXPECT_EQ(stats.blocks, 0u);
    EXPECT_EQ(stats.callsites, 0u);
    o.observe(false);
}

// Every failure point of the observer's allocator in turn: nothing partial is left, and once every
// block is freed the tally is empty.
TEST(LeaksObserverFaults, LeavesNoPartialEntryAtAnyFailurePoint)
{
    // This allocator throws at its calls 1, 3, 6, 10 and so on, so the failures wander through the
    // steps of the hooks. The inner parentheses keep the line from declaring a function.
    detail::LeaksObserver<whoopsiecator> o((whoopsiecator<void>()));
    o.observe(true);
    std::vector<void*> live;
    std::uintptr_t next = 0x1000;
    const auto check    = [&] {
        // Recording stops just for the snapshot, which would throw otherwise, and is switched on
        // again straight after it.
        o.observe(false);
        leaks::callsite_list sites;
        o.snapshot(sites);
        o.observe(true);
        std::uint64_t counted = 0;
        for (const auto& site : sites) {
            // A call site without blocks would be the trace of an entry given up halfway.
            EXPECT_GT(site.second.count, 0u);
            counted += site.second.count;
        }
        const detail::LOstats stats = stats_of(o);
        EXPECT_EQ(counted, stats.blocks);
        EXPECT_EQ(stats.callsites, sites.size());
        std::uint64_t found = 0;
        // An allocation that met a failure is not recorded although the test holds its block, so
        // the number found is compared with the observer's own tally and not with live.size().
        for (void* block : live)
            found += recorded(o, block) ? 1 : 0;
        EXPECT_EQ(found, stats.blocks) << "every recorded block is one the test holds";
    };
    testing::internal::CaptureStderr();
    for (int round = 0; round < 40; ++round) {
        for (std::uintptr_t site = 0; site < 4; ++site) {
            // `next` only grows, so no address returns and an "already observed" error cannot come
            // from the test itself.
            live.push_back(address(next += 16));
            // The shift by round % 3 mixes known and new call sites: rounds 0 and 1 share three of
            // their four stacks.
            o.malloc_post(allocation(live.back(), 8, stack(0x100 * (site + round % 3))));
        }
        // Move two blocks, and fail to move a third.
        for (std::size_t i : {live.size() - 1, live.size() - 3}) {
            void* moved = address(next += 16);
            realloc_events(reallocation(live[i], 32, moved, stack(0x5000 + i)), o);
            live[i] = moved;
        }
        // The block keeps its place in `live` under its old address, since a failed reallocation
        // leaves it with its owner.
        realloc_events(reallocation(live[live.size() - 2], 32, nullptr, stack(0x7000)), o);
        o.free_pre(release(live.front()));
        live.erase(live.begin());
        check();
    }
    o.observe(false);
    // Some of these were never recorded; releasing an unknown block is ignored.
    for (void* block : live)
        o.free_pre(release(block));
    const std::string errors    = testing::internal::GetCapturedStderr();
    const detail::LOstats stats = stats_of(o);
    EXPECT_EQ(stats.callsites, 0u);
    EXPECT_EQ(stats.blocks, 0u);
    // Both messages must appear, which shows that the failures reached the allocation path as well
    // as the reallocation path.
    EXPECT_THAT(errors, testing::HasSubstr("Allocation: exception: skips given allocation"));
    EXPECT_THAT(errors, testing::HasSubstr("Realloc: Out_Of_Memory"));
}

TEST(LeaksObserverFaults, WritesPendingErrorsWhenDestroyed)
{
    testing::internal::CaptureStderr();
    {
        detail::LeaksObserver<whoopsiecator> o((whoopsiecator<void>()));
        o.observe(true);
        o.malloc_post(allocation(address(0x10), 8, stack(0x100))); // the first allocation fails
        o.observe(false);
        // No snapshot has been taken, so the error is still pending when the observer goes out of
        // scope.
        EXPECT_EQ(stats_of(o).callsites, 0u);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "MLEAKS ERR: (occured 1): Allocation: exception: skips given allocation\n");
}

// A snapshot writes the pending errors while it holds the lock: the lines take no memory, also
// on a new thread and on the first write in the process.
TEST(LeaksObserverFaults, WritesItsErrorsWithoutAllocating)
{
    using faulty             = detail::LeaksObserver<whoopsiecator>;
    const auto with_an_error = [] {
        auto o = std::make_unique<faulty>(whoopsiecator<void>());
        o->observe(true);
        o->malloc_post(allocation(address(0x10), 8, stack(0x100))); // the first allocation fails
        o->observe(false);
        return o;
    };
    std::unique_ptr<faulty> o = with_an_error();
    testing::internal::CaptureStderr();
    // The observer and its error are made beforehand, so the count covers only the destruction,
    // which writes the pending line.
    EXPECT_EQ(zrfl_test::allocations_on_a_new_thread([&] { o.reset(); }), 0);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr("MLEAKS ERR: (occured 1)"));

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto first_in_the_process = [&] {
        std::unique_ptr<faulty> child = with_an_error();
        zrfl_test::exit_with_allocations_of([&] { child.reset(); });
    };
    // The pattern spans two lines, the end of the error message and the count after it, so it also
    // fixes their order.
    EXPECT_EXIT(first_in_the_process(), testing::ExitedWithCode(0), "skips given allocation\nallocations=0");
}

} // namespace
