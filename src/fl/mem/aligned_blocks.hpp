// Blocks of the runtime heap behind a 16-byte header, at the heap's alignment: the allocation paths
// of the header back-ends, inline since they are the whole of those back-ends' fast paths.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fl/mem/aligned_heap_backends.hpp"

namespace foundation { namespace core { namespace mem {

namespace blocks {

constexpr std::size_t header_size = sizeof(header);

inline header* header_of(void* p) noexcept
{
    return static_cast<header*>(p) - 1;
}

// The runtime block's size for `size` bytes at `alignment`, or 0 when that overflows. A size 0 is
// served as 16 bytes, so that its header passes the full check.
inline std::size_t runtime_size(std::size_t alignment, std::size_t size, std::size_t& rounded) noexcept
{
    if (size > SIZE_MAX - (header_size - 1) - alignment)
        return 0;
    rounded = size == 0 ? header_size : (size + (header_size - 1)) & ~(header_size - 1);
    return alignment + rounded;
}

// The aligned block inside `raw` (a block of the runtime heap, 16-aligned), with its header written.
inline void* place(void* raw, std::size_t alignment, std::size_t rounded) noexcept
{
    const auto start   = reinterpret_cast<std::uintptr_t>(raw);
    const auto aligned = (start + alignment) & ~(std::uintptr_t{alignment} - 1);
    void* const p      = reinterpret_cast<void*>(aligned);
    header* const h    = blocks::header_of(p);
    h->size            = rounded;
    h->check           = header_live;
    h->alignment       = static_cast<std::uint16_t>(alignment);
    h->offset          = static_cast<std::uint16_t>(aligned - start);
    return p;
}

} // namespace blocks

// Blocks aligned to `alignment` (a legal alignment). Null when memory runs out or the size (or
// count x size) plus header and alignment overflows. A size 0 is served as 16 bytes. Never throw.
inline void* aligned_malloc(std::size_t alignment, std::size_t size) noexcept
{
    std::size_t rounded     = 0;
    const std::size_t total = blocks::runtime_size(alignment, size, rounded);
    if (total == 0)
        return nullptr;
    void* const raw = std::malloc(total);
    return raw != nullptr ? blocks::place(raw, alignment, rounded) : nullptr;
}

inline void* aligned_calloc(std::size_t alignment, std::size_t count, std::size_t size) noexcept
{
    std::size_t product = 0;
    if (__builtin_mul_overflow(count, size, &product))
        return nullptr;
    std::size_t rounded     = 0;
    const std::size_t total = blocks::runtime_size(alignment, product, rounded);
    if (total == 0)
        return nullptr;
    void* const raw = std::calloc(total, 1);
    return raw != nullptr ? blocks::place(raw, alignment, rounded) : nullptr;
}

// Marks the block freed and gives its runtime block back. `p` must be a live block (not null).
inline void aligned_release(void* p) noexcept
{
    header* const h = blocks::header_of(p);
    h->check        = header_freed;
    std::free(static_cast<char*>(p) - h->offset);
}

// `p` must be a live block (not null); null leaves it valid.
inline void* aligned_realloc(std::size_t alignment, void* p, std::size_t size) noexcept
{
    const header* const old = blocks::header_of(p);
    if (size <= old->size)
        return p;
    void* const q = aligned_malloc(alignment, size);
    if (q == nullptr)
        return nullptr;
    std::memcpy(q, p, old->size);
    aligned_release(p);
    return q;
}

}}} // namespace foundation::core::mem
