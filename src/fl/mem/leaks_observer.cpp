/*
 * Tallies live heap blocks by the call stack that allocated them. Allocation events put a block in
 * blocks_, which points to its record in callsites_, and free events take it out; a reallocation
 * parks the record in stashes_, under thread and old pointer, until its second half tells how it
 * ended. A call site whose count reaches zero is first marked released and queued in a ring, so a
 * site that soon returns needs no new node. The maps, the ring, the spare nodes and the error
 * counts share one mutex, and observing must be off when a snapshot is taken.
 */
#include "fl/mem/leaks_observer.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <type_traits>

#include "fl/except/bad_alloc.hpp"
#include "zrpal/windows.hpp"

namespace foundation { namespace core { namespace mem {

namespace leaks {

SnapshotWhileActive::SnapshotWhileActive()                                 = default;
SnapshotWhileActive::SnapshotWhileActive(const SnapshotWhileActive& other) = default;
// Moving copies, so the source keeps its contents.
SnapshotWhileActive::SnapshotWhileActive(SnapshotWhileActive&& other)
    : SnapshotWhileActive(static_cast<const SnapshotWhileActive&>(other))
{
}
SnapshotWhileActive& SnapshotWhileActive::operator=(const SnapshotWhileActive& other)
{
    if (this != &other)
        Exception::operator=(other);
    return *this;
}
SnapshotWhileActive& SnapshotWhileActive::operator=(SnapshotWhileActive&& other)
{
    return *this = static_cast<const SnapshotWhileActive&>(other);
}
SnapshotWhileActive::~SnapshotWhileActive() noexcept = default;

const boost::exception_detail::clone_base* SnapshotWhileActive::clone() const
{
    return new SnapshotWhileActive(*this);
}

void SnapshotWhileActive::rethrow() const
{
    throw *this;
}

} // namespace leaks

namespace detail {

namespace {

using guard = std::lock_guard<diag::windows::safe_mutex>;

// Stacks for malloc, calloc and realloc events.
const std::bitset<4> recorded_kinds(7);

// The position is the index into errors_: 0 is counted in realloc_remove_block, 1 in
// realloc_restore_block, 2 and 3 in handle_add_block. Reordering the texts would mislabel the
// counts.
constexpr const char* error_messages[4] = {
    "Realloc: Out_Of_Memory: may forget original allocation if realloc fails",
    "Failed realloc: restoring original pointer: already observed",
    "Allocation: given pointer is already observed",
    "Allocation: exception: skips given allocation",
};

// Writes "MLEAKS ERR: (occured <times>): <message>" and a newline to standard error; allocates
// nothing.
void write_error_line(std::uint64_t times, const char* message) noexcept
{
    char line[160];
    static constexpr char prefix[] = "MLEAKS ERR: (occured ";
    char* at                       = std::copy(prefix, prefix + sizeof prefix - 1, line);
    at                             = std::to_chars(at, line + sizeof line, times).ptr;
    *at++                          = ')';
    *at++                          = ':';
    *at++                          = ' ';
    // The message is cut to fit, with one byte kept for the newline. The prefix (21), at most 20
    // digits and 3 more characters take 44 of the 160 bytes, which leaves 115 for the text.
    const std::size_t length =
        std::min(std::strlen(message), static_cast<std::size_t>(line + sizeof line - 1 - at));
    at    = std::copy(message, message + length, at);
    *at++ = '\n';
    zrpal::write_file_fully(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<std::size_t>(at - line));
}

// Call sites copied into bypass memory; built without throwing, so that the copy can be taken
// under the observer's lock.
class callsite_copy {
public:
    using element = std::pair<leaks::callsite_trace, leaks::CSinfo>;
    static_assert(std::is_trivially_destructible<element>::value, "elements are dropped with their memory");

    callsite_copy() noexcept = default;
    ~callsite_copy() { MObserverAdmin_bypass_free(elements_); }
    callsite_copy(const callsite_copy&)            = delete;
    callsite_copy& operator=(const callsite_copy&) = delete;

    // Room for `n` elements; false when the memory is not there.
    bool reserve(std::size_t n) noexcept
    {
        // Without this test the product below could wrap and yield a block far too small.
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(element))
            return false;
        // At least one element is asked for, so that null means no memory and not an empty tally.
        elements_ = static_cast<element*>(
            MObserverAdmin_bypass_malloc(std::max<std::size_t>(n, 1) * sizeof(element)));
        return elements_ != nullptr;
    }
    void push_back(const leaks::callsite_trace& trace, const leaks::CSinfo& info) noexcept
    {
        // No bound is checked: the caller must have reserved room for every element it adds.
        new (elements_ + size_++) element(trace, info);
    }
    const element* begin() const noexcept { return elements_; }
    const element* end() const noexcept { return elements_ + size_; }

private:
    element* elements_ = nullptr;
    std::size_t size_  = 0;
};

} // namespace

template <template <class> class Alloc>
LeaksObserver<Alloc>::LeaksObserver(const Alloc<void>& alloc)
    : callsites_(callsite_order(), allocator<typename callsite_map::value_type>(alloc)),
      blocks_(0, boost::hash<void*>(), std::equal_to<void*>(),
              allocator<typename block_map::value_type>(alloc)),
      stashes_(std::less<stash_key>(), allocator<typename stash_map::value_type>(alloc))
{
    // end() marks an empty slot of the recent-site cache; a map's end iterator stays valid through
    // insertions and erasures.
    std::fill(std::begin(recent_), std::end(recent_), callsites_.end());
}

template <template <class> class Alloc>
LeaksObserver<Alloc>::~LeaksObserver()
{
    guard lock(mutex_);
    // Errors counted since the last snapshot would be lost with the object.
    flush_errors();
}

template <template <class> class Alloc>
bool LeaksObserver<Alloc>::observe(bool on)
{
    guard lock(mutex_);
    // Turning this off stops only the adding of blocks. Frees are still followed, so a block freed
    // during a pause does not look leaked, while one reallocated during a pause drops out of the
    // tally.
    const bool was = observing_;
    observing_     = on;
    collect_stacks(on ? recorded_kinds : std::bitset<4>(), *this);
    return was;
}

template <template <class> class Alloc>
void LeaksObserver<Alloc>::snapshot(leaks::callsite_list& out)
{
    callsite_copy copy;
    bool active = false;
    bool copied = false;
    {
        // Nothing here raises a heap event: an event would come back into this observer, on this
        // thread, while its maps are being walked.
        guard lock(mutex_);
        active = observing_;
        if (!active) {
            flush_errors();
            // Released sites are still in the map but are not copied: with 10 sites, 3 of them
            // released, room for 7 is exactly what the loop fills.
            copied = copy.reserve(callsites_.size() - released_.count_);
            if (copied)
                for (const auto& entry : callsites_)
                    if (!entry.second.released)
                        copy.push_back(entry.first, entry.second.info);
        }
    }
    // The throws and the assignment wait until the lock is released, because they may allocate and
    // so raise an event that comes back into this observer.
    if (active)
        throw leaks::SnapshotWhileActive();
    if (!copied)
        throw except::bad_alloc();
    out.assign(copy.begin(), copy.end());
}

template <template <class> class Alloc>
void LeaksObserver<Alloc>::get_stats(LOstats& out)
{
    guard lock(mutex_);
    out.observing = observing_;
    out.callsites = callsites_.size() - released_.count_;
    out.blocks    = blocks_.size();
}

template <template <class> class Alloc>
bool LeaksObserver<Alloc>::get_callsite_info(void* block, leaks::CSinfo& out)
{
    guard lock(mutex_);
    const auto found = blocks_.find(block);
    if (found == blocks_.end())
        return false;
    // The figures are those of the whole call site, not of this block alone.
    out = found->second->second.info;
    return true;
}

template <template <class> class Alloc>
void LeaksObserver<Alloc>::disconnect()
{
    observe(false);
}

template <template <class> class Alloc>
void LeaksObserver<Alloc>::malloc_post(const tevEventArgs& args)
{
    add_block(args);
}

template <template <class> class Alloc>
void LeaksObserver<Alloc>::calloc_post(const tevEventArgs& args)
{
    add_block(args);
}

template <template <class> class Alloc>
void LeaksObserver<Alloc>::free_pre(const tevEventArgs& args)
{
    // Done before the free itself: once the memory is back in the heap, another thread may be
    // given the same address, and its add would find the old entry still there.
    remove_block(args.in_pointer);
}

template <template <class> class Alloc>
void LeaksObserver<Alloc>::realloc_pre(const tevEventArgs& args)
{
    // A size of 0 is treated as a free, so nothing is stashed and realloc_post has nothing to
    // restore.
    if (args.size == 0)
        remove_block(args.in_pointer);
    else if (args.in_pointer != nullptr)
        realloc_remove_block(args);
}

template <template <class> class Alloc>
void LeaksObserver<Alloc>::realloc_post(const tevEventArgs& args)
{
    // A null input pointer makes this a plain allocation. Otherwise a result means success, and
    // null with a size other than 0 means the old block is still alive and must be recorded again.
    if (args.in_pointer == nullptr)
        add_block(args);
    else if (args.out_pointer != nullptr)
        realloc_add_block(args);
    else if (args.size != 0)
        realloc_restore_block(args);
}

namespace {

// Reinserting a std::map node handle leaves the allocator copy inside the handle undestroyed
// (libstdc++ 12): call-site nodes are reused only with allocators that have no state to lose.
template <template <class> class Alloc>
constexpr bool reuses_site_nodes = std::is_empty<Alloc<int>>::value;

// The frames of `site` are `key`'s.
bool same_frames(const leaks::callsite_trace& site, const callsite_frames& key) noexcept
{
    const auto n = static_cast<std::size_t>(key.last - key.first);
    return site.size() == n && std::memcmp(site.begin(), key.first, n * sizeof(void*)) == 0;
}

// The call-site key of an allocation event.
callsite_frames key_of(const tevEventArgs& args) noexcept
{
    // Only the first 48 frames count: two stacks of 60 that differ only beyond them share one call
    // site.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(args.frame_count, 48));
    // The count, the three innermost frames, a middle and the outermost one.
    const auto frame   = [&](std::size_t i) { return reinterpret_cast<std::uintptr_t>(args.frames[i]); };
    std::uint64_t hash = n * 0x9e3779b97f4a7c15u;
    // Samples at most five frames to stay cheap: for n = 10 these are 0, 1, 2, 5 and 9, and for
    // short stacks some repeat. Different stacks can therefore have equal hashes, which is why
    // same_frames() compares them in full.
    if (n != 0)
        hash ^= frame(0) * 0xc2b2ae3d27d4eb4fu ^ frame(n / 2) * 0x165667b19e3779f9u ^
                frame(n - 1) * 0xd6e8feb86659fd93u ^ frame(n > 1 ? 1 : 0) * 0xff51afd7ed558ccdu ^
                frame(n > 2 ? 2 : 0) * 0xc4ceb9fe1a85ec53u;
    hash ^= hash >> 31;
    return callsite_frames{args.frames, args.frames + n, static_cast<std::size_t>(hash ^ (hash >> 17))};
}

} // namespace

template <template <class> class Alloc>
void LeaksObserver<Alloc>::add_block(const tevEventArgs& args)
{
    if (args.out_pointer == nullptr || args.frame_count == 0)
        return;
    // Needs no shared state, so it is computed before the lock is taken.
    const callsite_frames key = key_of(args);
    guard lock(mutex_);
    handle_add_block(args, key);
}

template <template <class> class Alloc>
void LeaksObserver<Alloc>::remove_block(void* block)
{
    if (block == nullptr)
        return;
    // Declared ahead of the lock: what is not kept as a spare is freed after unlocking.
    site_node released_site;
    block_node released_block;
    guard lock(mutex_);
    const auto found = blocks_.find(block);
    if (found == blocks_.end())
        return;
    // Taken before the node leaves the map, since the node may be reused for another block.
    const callsite_entry entry = found->second;
    released_block             = blocks_.extract(found);
    spare_blocks_.keep(released_block);
    handle_remove_block(entry, released_site);
}

// Requires the mutex to be held.
template <template <class> class Alloc>
void LeaksObserver<Alloc>::handle_add_block(const tevEventArgs& args, const callsite_frames& key)
{
    if (!observing_)
        return;
    // One cache slot per hash remainder, shared by different sites. A hit therefore needs the same
    // full hash and the same frames; anything else goes to the ordered map.
    callsite_entry& recent = recent_[key.hash % recent_sites];
    callsite_entry entry   = recent;
    bool new_site          = false;
    if (entry == callsites_.end() || entry->second.hash != key.hash || !same_frames(entry->first, key)) {
        // lower_bound yields either the site itself or the place to insert it, which then serves
        // as the hint.
        entry    = callsites_.lower_bound(key);
        new_site = entry == callsites_.end() || callsites_.key_comp()(key, entry->first);
    }
    // A released site comes back as a new one.
    const bool revived = !new_site && entry->second.released;
    if (revived) {
        // Sizes and count start afresh; the site may still be named in the ring, so queued is left
        // alone.
        entry->second.info     = leaks::CSinfo();
        entry->second.released = false;
        --released_.count_;
    }
    bool site_inserted = false;
    bool new_block     = false;
    try {
        if (new_site) {
            site_node node = reuses_site_nodes<Alloc> ? spare_sites_.take() : site_node();
            if (node.empty()) {
                entry = callsites_.emplace_hint(entry, std::piecewise_construct,
                                                std::forward_as_tuple(key.first, key.last),
                                                std::forward_as_tuple());
            } else {
                // A node's key can be changed only while it is outside the map, before the
                // insertion puts it in order.
                node.key()    = leaks::callsite_trace(key.first, key.last);
                node.mapped() = site_record();
                entry         = callsites_.insert(entry, std::move(node));
            }
            entry->second.hash = key.hash;
            site_inserted      = true;
        }
        block_node node = spare_blocks_.take();
        if (node.empty()) {
            new_block = blocks_.try_emplace(args.out_pointer, entry).second;
        } else {
            node.key()    = args.out_pointer;
            node.mapped() = entry;
            auto inserted = blocks_.insert(std::move(node));
            new_block     = inserted.inserted;
            // The address was already recorded, so the unused node returns to the spares.
            if (!new_block)
                spare_blocks_.keep(inserted.node);
        }
    } catch (...) {
        // Undoes the site's part: a new one is erased and a revived one is released again, so no
        // site without blocks shows up in a snapshot. The cache slot is set only after the try, so
        // it never names the erased site.
        ++errors_[3];
        if (site_inserted) {
            callsites_.erase(entry);
        } else if (revived) {
            entry->second.released = true;
            ++released_.count_;
        }
        return;
    }
    recent              = entry;
    leaks::CSinfo& info = entry->second.info;
    // A block already recorded stays with its earlier site, so the count rises only for a new
    // entry.
    if (new_block)
        ++info.count;
    else
        ++errors_[2];

    // A calloc of 10 elements of 16 bytes counts as 160; with a count of 0 the size stands alone.
    const std::uint64_t bytes = args.count != 0 ? args.size * args.count : args.size;
    // A maximum of 0 means no size has been noted yet. Blocks of 64, 16 and 100 bytes give min/max
    // 64/64, then 16/64, then 16/100.
    if (info.max == 0)
        info.min = info.max = bytes;
    else if (bytes < info.min)
        info.min = bytes;
    else if (bytes > info.max)
        info.max = bytes;
}

// Requires the mutex. An evicted node is handed out through `released`, which callers declare
// ahead of their lock so that its memory is freed after unlocking.
template <template <class> class Alloc>
void LeaksObserver<Alloc>::handle_remove_block(callsite_entry entry, site_node& released) noexcept
{
    site_record& record = entry->second;
    if (--record.info.count != 0)
        return;
    record.released = true;
    ++released_.count_;
    if (record.queued)
        return; // released before, back in the tally meanwhile, and still named
    constexpr std::size_t capacity = released_sites::capacity;
    // A full ring gives up its oldest name. If that site is still released, its node leaves the
    // map; if it was revived meanwhile, it only loses its place. `entry` cannot be the oldest,
    // because it is not queued.
    if (released_.size_ == capacity) {
        const callsite_entry oldest = released_.entries_[released_.first_];
        released_.first_            = (released_.first_ + 1) % capacity;
        --released_.size_;
        oldest->second.queued = false;
        if (oldest->second.released) {
            callsite_entry& recent = recent_[oldest->second.hash % recent_sites];
            // The cache slot must let go of the site first, or it would keep an iterator to a node
            // no longer in the map.
            if (recent == oldest)
                recent = callsites_.end();
            --released_.count_;
            released = callsites_.extract(oldest);
            if (reuses_site_nodes<Alloc>)
                spare_sites_.keep(released);
        }
    }
    // The next free slot, wrapping round: were the capacity 8, first_ 6 and size_ 7, this would be
    // 13 % 8 = 5.
    released_.entries_[(released_.first_ + released_.size_++) % capacity] = entry;
    record.queued                                                         = true;
}

template <template <class> class Alloc>
void LeaksObserver<Alloc>::realloc_remove_block(const tevEventArgs& args)
{
    site_node released;
    guard lock(mutex_);
    const auto found = blocks_.find(args.in_pointer);
    if (found == blocks_.end())
        return;
    const callsite_entry entry = found->second;
    // Erased before the heap runs, since a moved block's old address may go to another thread
    // before realloc_post. The count is untouched: the stash now stands for the block.
    blocks_.erase(found);
    try {
        const auto stash =
            stashes_.try_emplace(stash_key(std::this_thread::get_id(), args.in_pointer), entry);
        if (!stash.second) {
            // A reallocation of this thread whose second half never came here.
            handle_remove_block(stash.first->second, released);
            stash.first->second = entry;
        }
    } catch (...) {
        // With no stash the count is given up now, and if the reallocation then fails, the block
        // stays forgotten.
        ++errors_[0];
        handle_remove_block(entry, released);
    }
}

template <template <class> class Alloc>
void LeaksObserver<Alloc>::realloc_add_block(const tevEventArgs& args)
{
    const callsite_frames key = key_of(args);
    site_node released;
    guard lock(mutex_);
    const auto stash = stashes_.find(stash_key(std::this_thread::get_id(), args.in_pointer));
    // There is no stash for a block that was never recorded; its new address is still added below.
    if (stash != stashes_.end()) {
        const callsite_entry entry = stash->second;
        stashes_.erase(stash);
        // The old site gives up its block before the new one is added. If both are the same site
        // with a count of 1, it is released and at once revived, with its sizes reset to the new
        // block's.
        handle_remove_block(entry, released);
    }
    if (args.frame_count != 0)
        handle_add_block(args, key);
}

template <template <class> class Alloc>
void LeaksObserver<Alloc>::realloc_restore_block(const tevEventArgs& args)
{
    site_node released;
    guard lock(mutex_);
    const auto stash = stashes_.find(stash_key(std::this_thread::get_id(), args.in_pointer));
    if (stash == stashes_.end())
        return;
    const callsite_entry entry = stash->second;
    stashes_.erase(stash);
    bool restored = false;
    try {
        // No count is raised here, as the stashed block was never taken off its site.
        restored = blocks_.try_emplace(args.in_pointer, entry).second;
        if (!restored)
            ++errors_[1];
    } catch (...) {
    }
    // A block that could not be recorded again leaves its call site, which would otherwise count it
    // for good.
    if (!restored)
        handle_remove_block(entry, released);
}

// Requires the mutex. Zeroing the counters makes each line report only what happened since the
// last flush.
template <template <class> class Alloc>
void LeaksObserver<Alloc>::flush_errors() noexcept
{
    bool any = false;
    for (std::size_t i = 0; i < 4; ++i)
        if (errors_[i] != 0) {
            write_error_line(errors_[i], error_messages[i]);
            any = true;
        }
    if (any)
        std::fill(std::begin(errors_), std::end(errors_), 0);
}

// The member templates are defined in this source file, so an allocator not listed here fails at
// link time.
template class LeaksObserver<MObserver_bypass_allocator>;
template class LeaksObserver<std::allocator>;
template class LeaksObserver<test::whoopsiecator>;

} // namespace detail

}}} // namespace foundation::core::mem
