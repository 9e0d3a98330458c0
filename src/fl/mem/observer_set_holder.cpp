/*
 * Replaces the observer set by copying it and swapping one atomic pointer, and decides when a
 * replaced set can be deleted. A reader claims a record in a ring, names the current set in its
 * hazard and releases the record when done. A writer puts the set it replaced on its record's
 * retired list, and a later scan deletes those that no other record names. Records leave the ring
 * only in the destructor, so walks can follow the links without a lock.
 */
#include "fl/mem/observer_set_holder.hpp"

#include <algorithm>
#include <cstddef>
#include <new>

namespace foundation { namespace core { namespace mem { namespace detail {

namespace {

// Starts at 1 so that a thread's initial hint, with holder 0, matches no holder. A new holder gets
// a new id even at an old address, so a stale hint is not followed into freed records.
std::atomic<std::uint64_t> next_holder_id{1};

// The record the thread claimed last, and the holder it belongs to.
struct thread_hint {
    std::uint64_t holder;
    hp_record* record;
};
// Merely a place to start: another thread may have claimed the record since, so try_acquire()
// still has to win it.
thread_local thread_hint hint{0, nullptr};

constexpr std::size_t record_alignment = alignof(hp_record);

// Rounds up to the next multiple of 64: 0x1010 becomes 0x1040, and 0x1040 stays. Callers allocate
// record_alignment bytes more than the records need to make room for the shift.
hp_record* aligned_record(void* block) noexcept
{
    const auto at = reinterpret_cast<std::uintptr_t>(block);
    return reinterpret_cast<hp_record*>((at + record_alignment - 1) &
                                        ~(std::uintptr_t{record_alignment} - 1));
}

// Releases a claimed record unless handed on.
class claimed_record {
public:
    explicit claimed_record(hp_record* record) noexcept : record_(record) {}
    ~claimed_record()
    {
        if (record_ != nullptr)
            observer_set_holder::release(record_);
    }
    claimed_record(const claimed_record&)            = delete;
    claimed_record& operator=(const claimed_record&) = delete;

    hp_record* operator->() const noexcept { return record_; }
    hp_record* get() const noexcept { return record_; }
    // Clears record_ so that the destructor leaves the record claimed; update_observer_set()
    // returns the new set still protected this way.
    hp_record* hand_on() noexcept
    {
        hp_record* record = record_;
        record_           = nullptr;
        return record;
    }

private:
    hp_record* record_;
};

// What a scan learns of another record.
struct hazard_reading {
    observer_set* set; // the set it protects, null: none
    bool unknown;      // a reader between its claim and its hazard: it may name any set
};

// A free record names no set. A claimed one without a hazard is, for a few instructions, a reader
// that has claimed it and not yet published the set it read; it is looked at again a bounded
// number of times before the scan gives up.
hazard_reading read_hazard(hp_record* record) noexcept
{
    constexpr int looks = 64;
    for (int look = 0; look < looks; ++look) {
        if (record->active.load(std::memory_order_seq_cst) == 0)
            return hazard_reading{nullptr, false};
        if (observer_set* set = record->hazard.load(std::memory_order_seq_cst))
            return hazard_reading{set, false};
    }
    // A reader that found no published set keeps a null hazard and can end up here too. The scan
    // then deletes nothing.
    return hazard_reading{nullptr, true};
}

} // namespace

observer_set_holder::observer_set_holder(std::uint64_t records)
    : id_(next_holder_id.fetch_add(1, std::memory_order_relaxed))
{
    first_.retired.reserve(4);
    // A ring of one: the record links to itself, so every walk comes back to its start.
    first_.next.store(&first_, std::memory_order_relaxed);
    if (records <= 1)
        return;
    const std::uint64_t extra = records - 1;
    // Keeps the size computed below from wrapping. For 512 records it is 511 * 64 + 64 = 32768
    // bytes.
    if (extra > (SIZE_MAX - record_alignment) / sizeof(hp_record))
        throw except::bad_alloc();
    void* block =
        MObserverAdmin_bypass_malloc(static_cast<std::size_t>(extra) * sizeof(hp_record) + record_alignment);
    if (block == nullptr)
        throw except::bad_alloc();
    hp_record* array  = aligned_record(block);
    std::size_t built = 0;
    try {
        for (; built < extra; ++built) {
            new (array + built) hp_record();
            array[built].retired.reserve(4);
        }
    } catch (...) {
        // Includes index `built`, since reserve() throws after that record was constructed: a
        // failure at 2 destroys 0, 1 and 2.
        for (std::size_t i = 0; i <= built && i < extra; ++i)
            array[i].~hp_record();
        MObserverAdmin_bypass_free(block);
        throw;
    }
    for (std::size_t i = 0; i + 1 < extra; ++i)
        array[i].next.store(array + i + 1, std::memory_order_relaxed);
    // Closes the ring: first_, then the array in order, then first_ again.
    array[extra - 1].next.store(&first_, std::memory_order_relaxed);
    first_.next.store(array, std::memory_order_release);
    initial_block_ = block;
    records_.store(records, std::memory_order_relaxed);
}

observer_set_holder::~observer_set_holder()
{
    delete_set(current_.load(std::memory_order_relaxed));
    for (observer_set* set : first_.retired)
        delete_set(set);
    for (hp_record* record = first_.next.load(std::memory_order_relaxed); record != &first_;) {
        // The link and the block pointer are read before the destructor ends the record's life.
        // The initial block is freed after the loop, because its records are still being visited.
        hp_record* next = record->next.load(std::memory_order_relaxed);
        for (observer_set* set : record->retired)
            delete_set(set);
        void* block = record->block_;
        record->~hp_record();
        MObserverAdmin_bypass_free(block); // null for the records of the initial block
        record = next;
    }
    MObserverAdmin_bypass_free(initial_block_);
}

hp_record* observer_set_holder::try_acquire(walk_start start) noexcept
{
    hp_record* begin = first_record();
    if (start == walk_start::thread_hint && hint.holder == id_ && hint.record != nullptr)
        begin = hint.record;
    hp_record* record = begin;
    do {
        unsigned char expected = 0;
        // The plain load skips claimed records without the cost of a compare-and-swap on a cache
        // line in use elsewhere.
        if (record->active.load(std::memory_order_relaxed) == 0 &&
            record->active.compare_exchange_strong(expected, 1, std::memory_order_seq_cst,
                                                   std::memory_order_relaxed)) {
            // A walk from the first record neither uses nor changes the hint.
            if (start == walk_start::thread_hint)
                hint = thread_hint{id_, record};
            return record;
        }
        record = record->next.load(std::memory_order_acquire);
    } while (record != begin);
    return nullptr;
}

hp_record* observer_set_holder::acquire()
{
    if (hp_record* record = try_acquire())
        return record;
    void* block = MObserverAdmin_bypass_malloc(sizeof(hp_record) + record_alignment);
    if (block == nullptr)
        throw except::bad_alloc();
    hp_record* record = new (aligned_record(block)) hp_record();
    record->block_    = block;
    // Claimed before it is linked, so no other thread can take it once it is in the ring.
    record->active.store(1, std::memory_order_relaxed);
    try {
        record->retired.reserve(4);
    } catch (...) {
        record->~hp_record();
        MObserverAdmin_bypass_free(block);
        throw;
    }
    // Inserts directly after first_: first_, A becomes first_, new, A. A failed exchange reloads
    // `next`, so the link is set again on each turn, and the release order shows walkers a
    // finished record.
    hp_record* next = first_.next.load(std::memory_order_relaxed);
    do
        record->next.store(next, std::memory_order_relaxed);
    while (!first_.next.compare_exchange_weak(next, record, std::memory_order_release,
                                              std::memory_order_relaxed));
    records_.fetch_add(1, std::memory_order_relaxed);
    hint = thread_hint{id_, record};
    return record;
}

observer_set* observer_set_holder::protect(hp_record* record) noexcept
{
    observer_set* set = current_.load(std::memory_order_acquire);
    for (;;) {
        record->hazard.exchange(set, std::memory_order_seq_cst);
        // Read again after the hazard is visible, since a writer may have replaced the set in
        // between and scanned without seeing it. If A was read and B is current now, the hazard
        // moves to B and is checked once more.
        observer_set* again = current_.load(std::memory_order_seq_cst);
        if (again == set)
            return set;
        set = again;
    }
}

observer_set_holder::change_result observer_set_holder::update_observer_set(set_change change,
                                                                            const observer_ptr& observer)
{
    // This record guards the old set during the copy and then takes it onto its retired list; the
    // second one guards the new set.
    claimed_record old_record(acquire());
    // Makes room now, so that push_back() in retire_set() cannot throw after the swap, when the
    // handler below would delete a set already published.
    old_record->retired.reserve(old_record->retired.size() + 1);
    claimed_record new_record(acquire());
    void* memory = MObserverAdmin_bypass_malloc(sizeof(observer_set));
    if (memory == nullptr)
        throw except::bad_alloc();
    observer_set* fresh = new (memory) observer_set();
    try {
        for (;;) {
            observer_set* old = protect(old_record.get());
            if (old != nullptr)
                fresh->insert(old->begin(), old->end());
            if (change == set_change::insert)
                fresh->insert(observer);
            else
                fresh->erase(observer);
            // Named before the swap, so the new set is protected from the moment others can
            // replace it.
            new_record->hazard.store(fresh, std::memory_order_seq_cst);
            if (current_.compare_exchange_strong(old, fresh, std::memory_order_seq_cst)) {
                retire_set(old_record.get());
                return change_result{fresh, new_record.hand_on()};
            }
            // Another set was published meanwhile; the copy is emptied and rebuilt from that one.
            fresh->clear();
        }
    } catch (...) {
        // Cleared first, so that no record names a set being deleted.
        new_record->hazard.store(nullptr, std::memory_order_seq_cst);
        delete_set(fresh);
        throw;
    }
}

void observer_set_holder::retire_set(hp_record* record)
{
    if (observer_set* old = record->hazard.load(std::memory_order_relaxed))
        record->retired.push_back(old); // room was made before the change
    record->hazard.store(nullptr, std::memory_order_seq_cst);
    // Scans once four sets have gathered. The list belongs to the record, not the thread: whoever
    // claims the record next carries on with it.
    if (record->retired.size() >= 4)
        scan_retired(record);
}

void observer_set_holder::scan_retired(hp_record* record) noexcept
{
    try {
        std::vector<observer_set*, MObserver_bypass_allocator<observer_set*>> hazards;
        hazards.reserve(static_cast<std::size_t>(records_.load(std::memory_order_relaxed)));
        hp_record* other = first_record();
        do {
            // The scanning record is skipped; retire_set() has just cleared its hazard.
            if (other != record) {
                const hazard_reading reading = read_hazard(other);
                // The unseen hazard could name any of the retired sets, so all are kept for
                // another scan.
                if (reading.unknown)
                    return;
                if (reading.set != nullptr)
                    hazards.push_back(reading.set);
            }
            other = other->next.load(std::memory_order_acquire);
        } while (other != first_record());
        std::sort(hazards.begin(), hazards.end());
        // Compacts in place: with A, B, C, D retired and C named by a hazard, A, B and D are
        // deleted, C moves to the front and the tail is cut off.
        auto kept = record->retired.begin();
        for (observer_set* set : record->retired) {
            if (std::binary_search(hazards.begin(), hazards.end(), set))
                *kept++ = set;
            else
                delete_set(set);
        }
        record->retired.erase(kept, record->retired.end());
    } catch (...) {
        // Out of bypass memory: every retired set stays for a later scan.
    }
}

void observer_set_holder::delete_set(observer_set* set) noexcept
{
    if (set == nullptr)
        return;
    // The set was built in a bypass block, so it is destroyed and freed in two steps. An observer
    // whose last owner it was is destroyed here as well.
    set->~observer_set();
    MObserverAdmin_bypass_free(set);
}

}}}} // namespace foundation::core::mem::detail
