// The in-memory ring of the most recent log records: a Boost.Log sink backend for the unlocked
// frontend, written by any number of logging threads without a lock, and read slot by slot by the
// dumps (text here, the binary archive elsewhere).
#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>

#include <boost/container/vector.hpp>
#include <boost/log/core/record_view.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/unlocked_frontend.hpp>

namespace foundation { namespace core { namespace log { namespace internal {

class memory_buffer_slot_hold;

// N slots, each a state word and a record. Bit 63 of a state is the busy bit (a writer or a reader
// holds the slot); bits 0-62 count the records dropped on the slot since a record was last
// written into it. A writer claims the next slot from a shared cursor and stores its record only
// when it can take the slot at once; otherwise the record is dropped and counted. Readers take a
// slot only when its state is exactly 0, so a reader never sees a slot a writer is filling, and a
// slot that lost its latest record reads as lost until it is written again.
//
// Writers (consume, ring_slot_exchange) may run on any number of threads at once. Readers
// (visit, write_text) must not run concurrently with each other: the administrator runs them
// under its mutex.
class memory_buffer_backend
    : public boost::log::sinks::basic_sink_backend<boost::log::sinks::concurrent_feeding> {
public:
    static constexpr std::uint64_t busy_bit = std::uint64_t(1) << 63;

    struct slot {
        std::atomic<std::uint64_t> state{0};
        boost::log::record_view record;
    };

    // The slots a reader visits, oldest first, from one reading of the write cursor: `count`
    // slots from index `first`, wrapping around at the end of the ring.
    struct visit_range {
        std::uint64_t first = 0;
        std::uint64_t count = 0;
    };

    // A ring of `capacity` empty slots (at least 1). Throws std::length_error ("get_next_capacity,
    // allocator's max size reached") from 2^59 slots on, and std::bad_alloc when memory cannot
    // hold a smaller ring.
    explicit memory_buffer_backend(std::uint64_t capacity);
    // Releases every slot's record.
    ~memory_buffer_backend();
    memory_buffer_backend(const memory_buffer_backend&)            = delete;
    memory_buffer_backend& operator=(const memory_buffer_backend&) = delete;

    // Stores a new reference to `record` (ring_slot_exchange) and releases what comes back. Takes no
    // lock, allocates nothing, never waits.
    void consume(const boost::log::record_view& record) noexcept;
    // Claims the next slot and, when it can be taken at once, swaps `record` into it: true, and
    // `record` holds the slot's previous record (empty at first). Otherwise the record is dropped,
    // counted on the slot and in lost_count(): false, and `record` is unchanged. Takes no lock,
    // allocates nothing, never waits.
    bool ring_slot_exchange(boost::log::record_view& record) noexcept;

    std::uint64_t capacity() const noexcept { return capacity_; }
    // The number of records the ring holds: the capacity once it has wrapped, else the number of
    // slots claimed so far (at most the capacity).
    std::uint64_t size() const noexcept;
    // Records dropped because their slot was busy.
    std::uint64_t lost_count() const noexcept { return lost_count_.load(); }

    // Reads the write cursor once. Lock-free; allocates nothing.
    visit_range visiting_range() const noexcept;

    // Calls visitor(taken, record) for every slot of `range`, oldest first. A slot whose state is
    // exactly 0 is taken for the call (taken true, its record, empty when none was written yet) and
    // released after it, also when the visitor throws; any other slot is left alone (taken false,
    // an empty record). Passes on what the visitor throws. One reader at a time.
    template <class Visitor>
    void visit(const visit_range& range, Visitor&& visitor);
    template <class Visitor>
    void visit(Visitor&& visitor)
    {
        visit(visiting_range(), visitor);
    }

    // One line per visited slot, oldest first: the record in the default line format, or
    // "**** EVENT LOST!! ****" for a slot that is busy, lost its latest record or holds none.
    // Allocates; passes on what formatting or the stream throws, with the slot released. One
    // reader at a time.
    void write_text(std::ostream& stream);

private:
    friend class memory_buffer_slot_hold;

    // Takes the slot when its state is exactly 0.
    static bool try_take(slot& s) noexcept
    {
        std::uint64_t expected = 0;
        return s.state.compare_exchange_strong(expected, busy_bit);
    }
    // Clears the busy bit, keeping the drop count added meanwhile.
    static void release(slot& s) noexcept { s.state.fetch_add(busy_bit); }

    class release_on_exit {
    public:
        explicit release_on_exit(slot& s) noexcept : slot_(s) {}
        ~release_on_exit() { release(slot_); }
        release_on_exit(const release_on_exit&)            = delete;
        release_on_exit& operator=(const release_on_exit&) = delete;

    private:
        slot& slot_;
    };

    std::uint64_t address_of(const slot* s) const noexcept;

    std::uint64_t capacity_;
    boost::container::vector<slot> slots_;
    slot* first_slot_;
    slot* last_slot_;
    // The address of the next slot to claim; bit 0 is set once the ring has wrapped.
    std::atomic<std::uint64_t> write_cursor_;
    std::atomic<std::uint64_t> lost_count_{0};
};

using memory_buffer_sink = boost::log::sinks::unlocked_sink<memory_buffer_backend>;

template <class Visitor>
void memory_buffer_backend::visit(const visit_range& range, Visitor&& visitor)
{
    std::uint64_t index = range.first;
    for (std::uint64_t i = 0; i < range.count; ++i, index = index + 1 == capacity_ ? 0 : index + 1) {
        slot& s = slots_[index];
        if (!try_take(s)) {
            visitor(false, boost::log::record_view());
            continue;
        }
        release_on_exit release_slot(s);
        visitor(true, static_cast<const boost::log::record_view&>(s.record));
    }
}

// For tests: holds one slot of a ring busy, as a writer or a reader does, for as long as it lives
// (when the slot could be taken at once).
class memory_buffer_slot_hold {
public:
    memory_buffer_slot_hold(memory_buffer_backend& ring, std::uint64_t index) noexcept
        : slot_(ring.slots_[index]), held_(memory_buffer_backend::try_take(slot_))
    {
    }
    ~memory_buffer_slot_hold()
    {
        if (held_)
            memory_buffer_backend::release(slot_);
    }
    memory_buffer_slot_hold(const memory_buffer_slot_hold&)            = delete;
    memory_buffer_slot_hold& operator=(const memory_buffer_slot_hold&) = delete;

    bool held() const noexcept { return held_; }

private:
    memory_buffer_backend::slot& slot_;
    bool held_;
};

}}}} // namespace foundation::core::log::internal
