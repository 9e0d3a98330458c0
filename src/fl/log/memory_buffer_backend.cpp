// The in-memory ring of log records and its text dump.
#include "fl/log/memory_buffer_backend.hpp"

#include <ostream>
#include <string>
#include <utility>

#include <boost/assert.hpp>
#include <boost/log/expressions/formatter.hpp>
#include <boost/log/utility/formatting_ostream.hpp>

#include "fl/log/line_format.hpp"

namespace foundation { namespace core { namespace log { namespace internal {

namespace {

constexpr std::uint64_t wrapped_flag = 1;
constexpr std::uint64_t slot_bytes   = sizeof(memory_buffer_backend::slot);

static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "writers take no lock");
static_assert(slot_bytes == 16, "a slot is a state word and a record view");
static_assert(alignof(memory_buffer_backend::slot) % 2 == 0, "bit 0 of a slot address is free for the flag");

const char lost_line[] = "**** EVENT LOST!! ****\n";

} // namespace

// The cursor holds a raw slot address, so the vector must not be resized later; the initialisers
// also rely on the members' declaration order.
memory_buffer_backend::memory_buffer_backend(std::uint64_t capacity)
    : capacity_(capacity), slots_(static_cast<std::size_t>(capacity)), first_slot_(slots_.data()),
      last_slot_(first_slot_ + (capacity - 1)), write_cursor_(address_of(first_slot_))
{
    BOOST_ASSERT(capacity != 0);
}

memory_buffer_backend::~memory_buffer_backend() = default;

std::uint64_t memory_buffer_backend::address_of(const slot* s) const noexcept
{
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(s));
}

void memory_buffer_backend::consume(const boost::log::record_view& record) noexcept
{
    boost::log::record_view exchanged(record);
    ring_slot_exchange(exchanged);
}

// A claim is one addition to the cursor, whose earlier value is the slot's address. With four
// slots from 0x1000, the fifth claim gets 0x1040, past the last slot at 0x1030; the cursor goes
// from 0x1050 to 0x1001, and the next addition claims 0x1000 once the flag is masked off.
bool memory_buffer_backend::ring_slot_exchange(boost::log::record_view& record) noexcept
{
    const std::uint64_t first = address_of(first_slot_);
    const std::uint64_t last  = address_of(last_slot_);
    std::uint64_t previous    = write_cursor_.fetch_add(slot_bytes);
    std::uint64_t claimed     = previous & ~wrapped_flag;
    while (claimed > last) {
        // Only the writer whose addition is still the cursor's value moves it back to the start.
        std::uint64_t produced = previous + slot_bytes;
        write_cursor_.compare_exchange_strong(produced, first | wrapped_flag);
        previous = write_cursor_.fetch_add(slot_bytes);
        claimed  = previous & ~wrapped_flag;
    }
    slot& s             = *reinterpret_cast<slot*>(static_cast<std::uintptr_t>(claimed));
    std::uint64_t state = s.state.load();
    // A drop count does not stop a writer: the exchange replaces it with the bare busy bit, so
    // counting restarts from 0.
    if ((state & busy_bit) == 0 && s.state.compare_exchange_strong(state, busy_bit)) {
        s.record.swap(record);
        // Bit 63 is set here, so adding it again carries out of the word and clears it, keeping
        // the lower bits. If two writers were turned away meanwhile, busy_bit + 2 becomes 2 and
        // readers see the slot as lost.
        s.state.fetch_add(busy_bit);
        return true;
    }
    s.state.fetch_add(1);
    lost_count_.fetch_add(1);
    return false;
}

std::uint64_t memory_buffer_backend::size() const noexcept
{
    const std::uint64_t cursor = write_cursor_.load();
    if (cursor & wrapped_flag)
        return capacity_;
    // Until the flag is set, claims can run past the end: five claims on four slots give 5 here,
    // hence the limit.
    const std::uint64_t claimed = (cursor - address_of(first_slot_)) / slot_bytes;
    return claimed < capacity_ ? claimed : capacity_;
}

memory_buffer_backend::visit_range memory_buffer_backend::visiting_range() const noexcept
{
    // One load serves both fields, so they agree while writers move on. With four slots from
    // 0x1000, a cursor of 0x1021 means visiting slots 2, 3, 0, 1.
    const std::uint64_t cursor = write_cursor_.load();
    const std::uint64_t next   = cursor & ~wrapped_flag;
    const std::uint64_t first  = address_of(first_slot_);
    visit_range range;
    if (cursor & wrapped_flag) {
        // The next slot to be overwritten is the oldest; a cursor past the end means the first.
        range.first = next > address_of(last_slot_) ? 0 : (next - first) / slot_bytes;
        range.count = capacity_;
    } else {
        const std::uint64_t claimed = (next - first) / slot_bytes;
        range.count                 = claimed < capacity_ ? claimed : capacity_;
    }
    return range;
}

void memory_buffer_backend::write_text(std::ostream& stream)
{
    const boost::log::formatter formatter = build_default_formatter();
    std::string line;
    boost::log::formatting_ostream formatted(line);
    // A taken slot stays busy while the lambda runs, so a writer claiming it during a slow stream
    // write drops its record.
    visit([&](bool taken, const boost::log::record_view& record) {
        if (!taken || !record) {
            stream << lost_line;
            return;
        }
        line.clear();
        formatter(record, formatted);
        // The formatting stream buffers, so line is complete only after this flush.
        formatted.flush();
        stream << line << '\n';
    });
}

}}}} // namespace foundation::core::log::internal
