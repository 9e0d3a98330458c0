/*
 * Hands out memory by rounding each request up to a power-of-two size class, taking a freed block
 * of that class first and otherwise cutting one from the arena's current chunk. Requests above the
 * largest class get a mapping of their own. No block records its size, so the caller must give
 * back the same arena and size it allocated with.
 */
#include "debug/symbol_arena.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace zrpal { namespace detail {

namespace {

constexpr std::size_t smallest_class = 16;
constexpr int class_count            = 16; // 16 bytes to 512 KiB
constexpr std::size_t largest_class  = smallest_class << (class_count - 1);
constexpr std::size_t chunk_size     = 4 * largest_class; // 2 MiB

// The link lies in the freed block's own first bytes, so the lists need no memory of their own.
struct free_block {
    free_block* next;
};

struct arena_state {
    free_block* free[class_count] = {};
    unsigned char* chunk          = nullptr; // the part of the current chunk not handed out yet
    std::size_t chunk_left        = 0;
};

arena_state arenas[arena_count]; // constant-initialised

// Smallest class that fits: 100 bytes gives class 3, a block of 128. Sizes above largest_class
// must be kept out.
int class_of(std::size_t size) noexcept
{
    int c = 0;
    while ((smallest_class << c) < size)
        ++c;
    return c;
}

void* map(std::size_t size) noexcept
{
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p != MAP_FAILED ? p : nullptr;
}

// Overwrites the chunk fields, so any remainder must be used up first; on failure the arena is
// unchanged.
bool new_chunk(arena_state& arena) noexcept
{
    void* p = map(chunk_size);
    if (p == nullptr)
        return false;
    arena.chunk      = static_cast<unsigned char*>(p);
    arena.chunk_left = chunk_size;
    return true;
}

// The first chunk of each arena is mapped when the layer is loaded.
[[maybe_unused]] const bool cache_reserved_at_load = arenas[0].chunk != nullptr || new_chunk(arenas[0]);
// An initialiser that ran earlier may have allocated already; its chunk is then kept.
[[maybe_unused]] const bool list_reserved_at_load  = arenas[1].chunk != nullptr || new_chunk(arenas[1]);

} // namespace

void* arena_allocate(arena_id id, std::size_t size) noexcept
{
    arena_state& arena = arenas[id];
    if (size == 0)
        size = 1;
    if (size > largest_class)
        return map(size); // whole pages, returned to the kernel when freed
    const int c             = class_of(size);
    const std::size_t bytes = smallest_class << c;
    if (free_block* block = arena.free[c]) {
        arena.free[c] = block->next;
        return block;
    }
    if (arena.chunk_left < bytes) {
        // What is left of the chunk goes to the free lists, largest classes first.
        for (int k = class_count - 1; k >= 0; --k)
            while (arena.chunk_left >= (smallest_class << k)) {
                // Every cut is a multiple of 16, so nothing is lost: 48 bytes left become blocks
                // of 32 and 16.
                auto* rest    = reinterpret_cast<free_block*>(arena.chunk);
                rest->next    = arena.free[k];
                arena.free[k] = rest;
                arena.chunk += smallest_class << k;
                arena.chunk_left -= smallest_class << k;
            }
        if (!new_chunk(arena))
            return nullptr;
    }
    void* block = arena.chunk;
    arena.chunk += bytes;
    arena.chunk_left -= bytes;
    return block;
}

void arena_deallocate(arena_id id, void* block, std::size_t size) noexcept
{
    arena_state& arena = arenas[id];
    if (block == nullptr)
        return;
    // Sizes must be adjusted as in arena_allocate, or the block would join the wrong list.
    if (size == 0)
        size = 1;
    if (size > largest_class) {
        munmap(block, size);
        return;
    }
    const int c   = class_of(size);
    auto* freed   = static_cast<free_block*>(block);
    freed->next   = arena.free[c];
    arena.free[c] = freed;
}

}} // namespace zrpal::detail
