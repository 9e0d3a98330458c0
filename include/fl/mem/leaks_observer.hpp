// The leak observer: an allocation observer that keeps a tally of the live heap blocks of the
// process, grouped by the call stack that allocated them (the call site), with each call site's
// number of live blocks and the smallest and largest block size seen there.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <boost/functional/hash.hpp>
#include <boost/unordered_map.hpp>

#include "fl/diag/stacktrace.hpp"
#include "fl/diag/windows/safe_mutex.hpp"
#include "fl/except/exception.hpp"
#include "fl/export.hpp"
#include "fl/mem/mobserver.hpp"
#include "fl/mem/mobserver_bypass.hpp"
#include "fl/test/whoopsiecator.hpp"

namespace foundation { namespace core { namespace mem {

namespace leaks {

// What the observer knows of one call site. A default-built one is all zero.
class CSinfo {
public:
    std::uint32_t count = 0; // live blocks of this call site
    std::uint64_t min   = 0; // smallest block size recorded here, in bytes
    std::uint64_t max   = 0; // largest block size recorded here, in bytes; 0: none recorded yet
};

// The call stack of a call site: its innermost 48 frames.
using callsite_trace = diag::basic_stacktrace<48>;
// Every call site with its record, in ascending trace order.
using callsite_list = std::vector<std::pair<callsite_trace, CSinfo>>;

// Thrown by a snapshot taken while the observer is recording. Its text is "Unknown exception".
class FL_CORE_API SnapshotWhileActive : public except::Exception<except::IInternalException, std::exception> {
public:
    SnapshotWhileActive();
    SnapshotWhileActive(const SnapshotWhileActive& other);
    SnapshotWhileActive(SnapshotWhileActive&& other);
    SnapshotWhileActive& operator=(const SnapshotWhileActive& other);
    SnapshotWhileActive& operator=(SnapshotWhileActive&& other);
    ~SnapshotWhileActive() noexcept override;

private:
    // A heap copy; allocates.
    const boost::exception_detail::clone_base* clone() const override;
    // Throws a copy of this object.
    void rethrow() const override;
};

} // namespace leaks

namespace detail {

// The size of an observer's tally.
struct LOstats {
    bool observing          = false;
    std::uint64_t callsites = 0; // number of call sites
    std::uint64_t blocks    = 0; // number of recorded blocks
    std::uint64_t reserved  = 0; // written by nothing
};

// The frames that key an allocation event's call site (its first 48), where the event holds
// them, and a hash of some of them that picks the site's place among the recent ones.
struct callsite_frames {
    void* const* first;
    void* const* last;
    std::size_t hash;
};

// The order of call-site traces (frame addresses compared as unsigned numbers, a proper prefix
// first), also between a trace and an event's frames, so that looking a call site up copies nothing.
struct callsite_order {
    using is_transparent = void;
    bool operator()(const leaks::callsite_trace& a, const leaks::callsite_trace& b) const noexcept
    {
        return less(a.begin(), a.end(), b.begin(), b.end());
    }
    bool operator()(const leaks::callsite_trace& a, const callsite_frames& b) const noexcept
    {
        return less(a.begin(), a.end(), b.first, b.last);
    }
    bool operator()(const callsite_frames& a, const leaks::callsite_trace& b) const noexcept
    {
        return less(a.first, a.last, b.begin(), b.end());
    }
    template <class A, class B>
    static bool less(A a, A a_end, B b, B b_end) noexcept
    {
        return std::lexicographical_compare(a, a_end, b, b_end, [](const void* x, const void* y) {
            return reinterpret_cast<std::uintptr_t>(x) < reinterpret_cast<std::uintptr_t>(y);
        });
    }
};

// The leak observer over the allocator template `Alloc` (rebound for each container). The library
// holds the instances for MObserver_bypass_allocator (whose memory raises no events: the one to
// register with the administrator), std::allocator and test::whoopsiecator (for tests of the
// error paths).
//
// Allocation events are recorded only while observing; frees, reallocations to size 0 and the
// release half of every reallocation apply always. The event hooks never throw: their problems
// are counted and written to standard error, one line per kind ("MLEAKS ERR: (occured <n>):
// <message>"), at the next snapshot and at destruction. Every member takes the observer's lock
// (re-entrant) around its work; observe() also takes the administrator's lock inside it. While the
// lock is held nothing but `Alloc` allocates, and the writes to standard error allocate nothing.
// The observer keeps the realloc stash of each reallocation in progress itself, keyed by thread
// and block, so that any number of observers can follow the same events.
template <template <class> class Alloc>
class LeaksObserver : public MObserverBase {
public:
    // Not observing, empty; the containers use copies of `alloc`.
    explicit LeaksObserver(const Alloc<void>& alloc = Alloc<void>());
    // Writes the pending errors, then releases the tally through `Alloc`. The observer must no
    // longer be registered.
    ~LeaksObserver() override;

    // Switches recording on or off and asks the memory-event library for call stacks of malloc,
    // calloc and realloc events while on (on this observer's behalf: other observers' requests
    // stay); returns the previous state. Never throws.
    bool observe(bool on);
    // Replaces `out` by every call site with its record, in ascending trace order, after writing
    // the pending errors. Throws leaks::SnapshotWhileActive while observing (`out` unchanged), and
    // the object of except::bad_alloc() or std::bad_alloc when the copy cannot be made (`out`
    // unchanged). The copy is taken into bypass memory under the lock; `out` is written after the
    // lock is released.
    void snapshot(leaks::callsite_list& out);
    // Fills observing, callsites and blocks of `out`; leaves its fourth field alone. Never throws.
    void get_stats(LOstats& out);
    // The record of the call site that allocated `block`; false, `out` unchanged, for a block not
    // recorded. Never throws.
    bool get_callsite_info(void* block, leaks::CSinfo& out);

    // The event hooks (see MObserverBase); disconnect() stops recording.
    void disconnect() override;
    void malloc_post(const tevEventArgs& args) override;
    void calloc_post(const tevEventArgs& args) override;
    void realloc_pre(const tevEventArgs& args) override;
    void realloc_post(const tevEventArgs& args) override;
    void free_pre(const tevEventArgs& args) override;

private:
    template <class T>
    using allocator = Alloc<T>;

    // A call site's record. A site whose last block was released leaves the tally at once but
    // keeps its entry for a while (see released_sites), so that a site whose blocks come and go
    // one at a time is not erased and inserted again for each.
    struct site_record {
        leaks::CSinfo info;
        std::size_t hash = 0;     // of its frames, as callsite_frames::hash
        bool released    = false; // out of the tally: no block, not counted, not listed
        bool queued      = false; // named in released_
    };
    using callsite_map   = std::map<leaks::callsite_trace, site_record, callsite_order,
                                  allocator<std::pair<const leaks::callsite_trace, site_record>>>;
    using callsite_entry = typename callsite_map::iterator;
    using block_map = boost::unordered_map<void*, callsite_entry, boost::hash<void*>, std::equal_to<void*>,
                                           allocator<std::pair<void* const, callsite_entry>>>;
    // A reallocation between its two halves: the thread making it and the block it reallocates.
    using stash_key = std::pair<std::thread::id, void*>;
    using stash_map = std::map<stash_key, callsite_entry, std::less<stash_key>,
                               allocator<std::pair<const stash_key, callsite_entry>>>;

    using site_node  = typename callsite_map::node_type;
    using block_node = typename block_map::node_type;

    // Nodes of released entries kept for the next insertions, so that the common churn of
    // allocations and frees mostly takes no memory under the lock (call-site nodes are kept only
    // with allocators without state).
    template <class Node>
    struct spare_nodes {
        static constexpr std::size_t capacity = 8;
        // Keeps `node` (left empty) when there is room.
        void keep(Node& node) noexcept
        {
            if (size_ < capacity)
                nodes_[size_++] = std::move(node);
        }
        // A kept node, or an empty one.
        Node take() noexcept { return size_ != 0 ? std::move(nodes_[--size_]) : Node(); }

        Node nodes_[capacity];
        std::size_t size_ = 0;
    };

    // The call sites released last, oldest first; the oldest one still released is erased when a
    // further one comes.
    struct released_sites {
        enum : std::size_t { capacity = 16 };
        callsite_entry entries_[capacity];
        std::size_t first_ = 0;
        std::size_t size_  = 0;
        std::size_t count_ = 0; // entries of the map that are released
    };

    void add_block(const tevEventArgs& args);
    void remove_block(void* block);
    void handle_add_block(const tevEventArgs& args, const callsite_frames& key);
    // Counts a block off `entry`; a call site left without blocks leaves the tally. At most one
    // entry is erased, its node kept as a spare or moved to `released` (to be freed by the caller,
    // after unlocking).
    void handle_remove_block(callsite_entry entry, site_node& released) noexcept;
    void realloc_add_block(const tevEventArgs& args);
    void realloc_remove_block(const tevEventArgs& args);
    void realloc_restore_block(const tevEventArgs& args);
    void flush_errors() noexcept;

    callsite_map callsites_;
    block_map blocks_;
    stash_map stashes_;
    spare_nodes<site_node> spare_sites_;
    spare_nodes<block_node> spare_blocks_;
    released_sites released_;
    // The call sites found or added last, by their hash; end() where none is.
    enum : std::size_t { recent_sites = 64 };
    callsite_entry recent_[recent_sites];
    diag::windows::safe_mutex mutex_;
    bool observing_ = false;
    // 0: no memory for a realloc stash; 1: a failed reallocation's block was recorded again
    // meanwhile; 2: an allocation at an address already recorded; 3: recording an allocation threw.
    std::uint64_t errors_[4] = {};
};

extern template class FL_CORE_API LeaksObserver<MObserver_bypass_allocator>;
extern template class FL_CORE_API LeaksObserver<std::allocator>;
extern template class FL_CORE_API LeaksObserver<test::whoopsiecator>;

} // namespace detail

}}} // namespace foundation::core::mem
