// The published set of allocation observers, replaced copy-on-write, and the hazard records that
// let readers use a set without a lock while writers replace it.
//
// All memory here (sets, their nodes, records, retired lists) comes from the bypass functions, so
// none of it raises allocation events.
#pragma once

#include <atomic>
#include <cstdint>
#include <set>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "fl/mem/mobserver.hpp"
#include "fl/mem/mobserver_bypass.hpp"

namespace foundation { namespace core { namespace mem { namespace detail {

using observer_ptr = boost::shared_ptr<MObserverBase>;
using observer_set =
    std::set<observer_ptr, std::less<observer_ptr>, MObserver_bypass_allocator<observer_ptr>>;

// One hazard record. A cache line of its own: the records of threads delivering events at once
// are written at once.
struct alignas(64) hp_record {
    std::atomic<unsigned char> active{0};       // 0 free, 1 claimed
    std::atomic<observer_set*> hazard{nullptr}; // the set its owner is reading
    std::vector<observer_set*, MObserver_bypass_allocator<observer_set*>>
        retired;                           // replaced, not yet deleted
    std::atomic<hp_record*> next{nullptr}; // the ring
    void* block_ = nullptr;                // the bypass block it was built in, when alone in it
};
static_assert(sizeof(hp_record) == 64, "a hazard record fills one cache line");

// Where a walk over the ring for a free record starts.
enum class walk_start {
    thread_hint,  // the record the thread claimed last (the first record on its first walk)
    first_record, // always the holder's inline record
};

// The published set and the ring of hazard records. Readers (dispatch) never allocate, never block
// and never add records; writers (set changes) are serialised by the caller's lock.
class observer_set_holder {
public:
    // A ring of `records` records (at least one), all free; the published set is empty. Throws
    // the object of except::bad_alloc() when the bypass memory runs out.
    explicit observer_set_holder(std::uint64_t records);
    // Deletes every set and record. No reader or writer may be using the holder.
    ~observer_set_holder();

    observer_set_holder(const observer_set_holder&)            = delete;
    observer_set_holder& operator=(const observer_set_holder&) = delete;

    // Claims a free record, walking the ring once from `start`; null when every record is claimed.
    // Never allocates; takes no lock. The claim is a sequentially consistent compare-and-swap.
    hp_record* try_acquire(walk_start start = walk_start::thread_hint) noexcept;
    // As try_acquire, and when none is free, a new record (claimed) linked into the ring. Throws
    // the object of except::bad_alloc() when the bypass memory runs out. For writers.
    hp_record* acquire();
    static void release(hp_record* record) noexcept
    {
        record->hazard.store(nullptr, std::memory_order_release);
        record->active.store(0, std::memory_order_release);
    }
    // Publishes the current set in `record`'s hazard and returns it (null: the empty set); valid
    // until the record's hazard changes. For writers: any claimed record.
    observer_set* protect(hp_record* record) noexcept;
    // The same for a reader, on a record it has just claimed with try_acquire and whose hazard it
    // sets only once: no fence of its own, the claim orders the read of the published set. A scan
    // counts a claimed record whose hazard it cannot see yet as naming every set.
    observer_set* protect_claimed(hp_record* record) noexcept
    {
        // A scan that sees the claim sees the hazard as it was before it (null) or this one; one
        // that does not see the claim comes before it, so that the set read here is the one its
        // writer published or a later one.
        observer_set* set = current_.load(std::memory_order_seq_cst);
        record->hazard.store(set, std::memory_order_relaxed);
        return set;
    }

    // Replaces the published set by a copy with `observer` inserted or erased (erasing one that is
    // not there changes nothing). Returns the new set, protected by the returned record, which the
    // caller releases. Throws the object of except::bad_alloc() when the bypass memory runs out;
    // the published set is then unchanged. Writers only, one at a time.
    enum class set_change { insert, erase };
    struct change_result {
        observer_set* set;
        hp_record* record;
    };
    change_result update_observer_set(set_change change, const observer_ptr& observer);

    // The published set, for the writer that holds the caller's lock (only writers delete sets).
    const observer_set* current_for_writer() const noexcept
    {
        return current_.load(std::memory_order_acquire);
    }

    std::uint64_t record_count() const noexcept { return records_.load(std::memory_order_relaxed); }

private:
    void retire_set(hp_record* record);
    void scan_retired(hp_record* record) noexcept;
    static void delete_set(observer_set* set) noexcept;
    hp_record* first_record() noexcept { return &first_; }

    std::atomic<observer_set*> current_{nullptr};
    hp_record first_;
    void* initial_block_ = nullptr; // the records created with the holder, after the inline one
    std::uint64_t id_;              // tells a thread's hint for this holder from one for another
    std::atomic<std::uint64_t> records_{1};
};

}}}} // namespace foundation::core::mem::detail
