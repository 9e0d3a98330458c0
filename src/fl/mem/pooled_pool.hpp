// The managed pool that carves its chunks out of larger blocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include <boost/pool/pool.hpp>

#include "fl/mem/managed_pool.hpp"

namespace foundation { namespace core { namespace mem { namespace name_this_to_work_around_gdb_bug {

// Chunks of the requested size rounded up to a multiple of 8 (a size of 0: 8 bytes), from blocks
// taken with `new (std::nothrow) char[]`. The first block holds `count` chunks (1 when `count` is 0),
// and each further one twice as many as the one before, up to the cap: 4 MiB worth of chunks, or the
// first block's count when that is larger. A count too large for a block's size to be represented
// is lowered to the largest that is; a chunk size that cannot be rounded, or whose single chunk
// already leaves no room for a block, gives a pool that hands out nothing. Blocks stay until
// release finds them wholly free or the pool is destroyed; the destructor gives every block back,
// whether or not its chunks are still in use. No lock; one thread at a time.
class pooled_pool final : public managed_pool {
public:
    // The first block is taken by the first allocate.
    pooled_pool(std::size_t chunk_size, std::size_t count) noexcept;

    // A chunk: the free list's first, else the first of a new block (whose count is halved once
    // when the block cannot be had); null when even that block cannot be had. Never throws.
    void* allocate() noexcept override;
    // Puts the chunk at the front of the free list; null does nothing.
    void deallocate(void* chunk) noexcept override;
    // Orders the free list by address, gives back every block whose chunks are all free, and
    // starts the block sizes again from the first block's count. True when a block went back.
    bool release() noexcept override;

private:
    // Boost's pool, with the parts the operations above need.
    class blocks : public boost::pool<boost::default_user_allocator_new_delete> {
    public:
        blocks(std::size_t rounded_chunk_size, std::size_t first_block_count) noexcept;
        void* allocate(std::size_t cap) noexcept;
        bool release() noexcept;
    };

    blocks pool_;
    std::uint64_t cap_; // the most chunks in a new block; 0 when no block can be made
};

}}}} // namespace foundation::core::mem::name_this_to_work_around_gdb_bug
