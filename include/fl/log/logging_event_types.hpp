// Event kinds of log records and the enable mask word that says which kinds a logger lets through.
#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>

#include "fl/export.hpp"

namespace foundation { namespace core { namespace log {

// The event kind of a log record: one bit per kind. 0 means no kind (a logger's default severity).
// Scoped, so that the kinds (`exit`, `error`, ...) never hide other names of the namespace.
enum class logging_event_types : std::uint32_t {
    data         = 1,
    parameter    = 2,
    debug        = 4,
    info         = 8,
    event        = 16,
    entry        = 32,
    exit         = 64,
    return_value = 128,
    warning      = 256,
    error        = 512,
    critical     = 1024,
    fatal        = 2048
};

// Writes the one-letter form of an exact event kind (D P G I V > < R W E C F) as one character
// through the stream's character output, so its width and fill apply; any other value (0, several
// bits, unknown bits) writes nothing. Does not allocate; throws only what the stream throws.
FL_CORE_API std::ostream& operator<<(std::ostream& stream, logging_event_types kind);

// The enable mask word of a logger: bits 0-14 the event half (one bit per event kind), bits 15-29
// the probe half (the same layout shifted left by 15), bits 30-31 always 0. It is 0 (everything
// disabled) until the log administrator writes it. Only the administrator writes it, under its
// domain's lock; loggers read it without a lock, so every access is one relaxed 32-bit atomic.
using enable_mask_word = std::atomic<std::uint32_t>;
static_assert(sizeof(enable_mask_word) == 4 && alignof(enable_mask_word) == 4,
              "an enable mask word is one aligned 32-bit word");
static_assert(std::atomic<std::uint32_t>::is_always_lock_free, "enable mask words are lock-free");

constexpr std::uint32_t enable_mask_half = 0x7fffu;

// Event half of a mask word value.
constexpr std::uint32_t event_bits(std::uint32_t word) noexcept
{
    return word & enable_mask_half;
}
// Probe half of a mask word value.
constexpr std::uint32_t probe_bits(std::uint32_t word) noexcept
{
    return word >> 15;
}
// Builds a mask word value from an event mask and a probe mask; bits above bit 14 of either are dropped.
constexpr std::uint32_t pack_enable_mask(std::uint32_t event_mask, std::uint32_t probe_mask) noexcept
{
    return ((probe_mask & enable_mask_half) << 15) | (event_mask & enable_mask_half);
}
// True when the word value enables the event kind.
constexpr bool is_enabled(std::uint32_t word, logging_event_types kind) noexcept
{
    return (word & static_cast<std::uint32_t>(kind) & enable_mask_half) != 0;
}

// The same on a logger's word: one relaxed load, no lock.
inline std::uint32_t event_bits(const enable_mask_word& word) noexcept
{
    return event_bits(word.load(std::memory_order_relaxed));
}
inline std::uint32_t probe_bits(const enable_mask_word& word) noexcept
{
    return probe_bits(word.load(std::memory_order_relaxed));
}
inline bool is_enabled(const enable_mask_word& word, logging_event_types kind) noexcept
{
    return is_enabled(word.load(std::memory_order_relaxed), kind);
}

}}} // namespace foundation::core::log
