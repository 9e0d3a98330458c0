// Leak observers registered with an administrator over stand-in entry points. This program's own
// operator new and delete hand their events to the administrator on a thread that asks for it, as
// the memory-event library does for the whole heap.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <cstdlib>
#include <new>

#include "fl/mem/leaks_observer.hpp"
#include "fl/mem/mobserver_admin.hpp"

namespace {

namespace mem    = foundation::core::mem;
namespace leaks  = foundation::core::mem::leaks;
namespace detail = foundation::core::mem::detail;
using observer   = detail::LeaksObserver<mem::MObserver_bypass_allocator>;

void no_event_function(detail::tev_event_function) {}
void no_stacks(const std::bitset<4>*) {}

// The shared pointer sits on the heap and is not deleted, so the administrator outlives static
// destruction. It is built on the first call, by the lambda that initialises the static.
mem::MObserverAdmin& admin()
{
    static boost::shared_ptr<mem::MObserverAdmin>* const kept = [] {
        detail::tev_entry_points points;
        points.set_event_fcnP = &no_event_function;
        points.collect_stacks = &no_stacks;
        points.malloc_bypass  = &std::malloc;
        points.calloc_bypass  = &std::calloc;
        points.realloc_bypass = &std::realloc;
        points.free_bypass    = &std::free;
        return new boost::shared_ptr<mem::MObserverAdmin>(detail::create_observer_admin(points));
    }();
    return **kept;
}

thread_local bool raise_events = false;
thread_local bool in_event     = false;
void* const heap_frames[]      = {reinterpret_cast<void*>(0x4000)};

// Dispatching may itself allocate or release, which comes back here through the operators below.
// in_event cuts that recursion off, and since both flags are thread-local, one thread's events
// neither switch on nor block another's.
void raise(std::uint32_t kind, std::uint32_t phase, const tevEventArgs& args)
{
    if (!raise_events || in_event)
        return;
    in_event = true;
    admin().dispatch(mem::MObserverEvent{kind, phase, args});
    in_event = false;
}

} // namespace

void* operator new(std::size_t size)
{
    // malloc(0) may return null, which would look like a failure here, so a request for 0 bytes
    // asks for 1. The event still carries the size the caller gave.
    void* block = std::malloc(size != 0 ? size : 1);
    if (block == nullptr)
        throw std::bad_alloc();
    raise(0, 1, tevEventArgs{nullptr, size, 0, block, 1, heap_frames, nullptr});
    return block;
}
void operator delete(void* block) noexcept
{
    // The event goes out before the memory is given back. After free() another thread could
    // receive the same address and have it recorded while the old record still stood.
    if (block != nullptr)
        raise(3, 0, tevEventArgs{block, 0, 0, nullptr, 0, nullptr, nullptr});
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept
{
    operator delete(block);
}

namespace {

void* const first_frames[] = {reinterpret_cast<void*>(0x100)};
void* const later_frames[] = {reinterpret_cast<void*>(0x200)};

tevEventArgs allocation(void* result, void* const* frames)
{
    return tevEventArgs{nullptr, 8, 0, result, 1, frames, nullptr};
}

detail::LOstats stats_of(observer& o)
{
    detail::LOstats stats;
    o.get_stats(stats);
    return stats;
}

TEST(RegisteredLeaksObservers, BothRecordEveryEventAndOneStoppingLeavesTheOtherItsStacks)
{
    const auto a = boost::make_shared<observer>();
    const auto b = boost::make_shared<observer>();
    admin().add(a);
    admin().add(b);
    a->observe(true);
    b->observe(true);
    // 7 sets bits 0 to 2 and leaves bit 3 clear; the release events in this program, kind 3, carry
    // no frames.
    EXPECT_EQ(admin().stack_mask(), std::bitset<4>(7));

    int block = 0, moved = 0;
    admin().dispatch(mem::MObserverEvent{0, 1, allocation(&block, first_frames)});
    // The two halves are separate records here, so an observer can't link them by the record's
    // address.
    const tevEventArgs reallocation{&block, 64, 0, nullptr, 1, later_frames, nullptr};
    tevEventArgs done = reallocation;
    done.out_pointer  = &moved;
    admin().dispatch(mem::MObserverEvent{2, 0, reallocation});
    admin().dispatch(mem::MObserverEvent{2, 1, done});
    for (observer* o : {a.get(), b.get()}) {
        leaks::CSinfo info;
        EXPECT_FALSE(o->get_callsite_info(&block, info));
        ASSERT_TRUE(o->get_callsite_info(&moved, info));
        EXPECT_EQ(info.max, 64u);
        // The only block of the first call site has moved to later_frames, so the first site is
        // gone and one remains.
        EXPECT_EQ(stats_of(*o).callsites, 1u);
    }

    admin().remove(a); // stops a's recording
    EXPECT_FALSE(stats_of(*a).observing);
    EXPECT_EQ(admin().stack_mask(), std::bitset<4>(7)) << "b still records and needs its stacks";
    int other = 0;
    admin().dispatch(mem::MObserverEvent{0, 1, allocation(&other, first_frames)});
    // b holds moved and other. a, removed before the second allocation, still holds moved alone.
    EXPECT_EQ(stats_of(*b).blocks, 2u);
    EXPECT_EQ(stats_of(*a).blocks, 1u);
    admin().remove(b);
    EXPECT_EQ(admin().stack_mask(), std::bitset<4>());
}

// The caller's list is written after the observer's lock is released: the heap events of that
// write (here the release of the list's old storage, itself a recorded block) reach the observer
// only once its walk of the call sites is over.
TEST(RegisteredLeaksObservers, ASnapshotWritesTheCallersListOutsideTheLock)
{
    const auto o = boost::make_shared<observer>();
    admin().add(o);
    o->observe(true);
    int block = 0;
    o->malloc_post(allocation(&block, first_frames));
    leaks::callsite_list sites;
    // Gives the list storage whose address can be recorded by hand on the next line. One element
    // is too little for the two sites, so the snapshot has to replace that storage.
    sites.reserve(1);
    o->malloc_post(allocation(sites.data(), later_frames));
    // A snapshot is refused while observing. Releases still count afterwards but allocations do
    // not, so the list's new storage leaves no record.
    o->observe(false);

    raise_events = true;
    o->snapshot(sites);
    raise_events = false;
    admin().remove(o);

    ASSERT_EQ(sites.size(), 2u);
    EXPECT_EQ(sites[1].first[0], later_frames[0]);
    EXPECT_EQ(sites[1].second.count, 1u) << "the list shows the tally before its own old storage went";
    const detail::LOstats stats = stats_of(*o);
    // The release of the old storage has since removed its block and, with it, the second call
    // site.
    EXPECT_EQ(stats.callsites, 1u);
    EXPECT_EQ(stats.blocks, 1u);
}

} // namespace
