#include "pooled_pool.hpp"

#include <algorithm>
#include <limits>

#include <boost/integer/common_factor_ct.hpp>

#include "pool_free_list.hpp"

namespace foundation { namespace core { namespace mem { namespace name_this_to_work_around_gdb_bug {

namespace {

using size_type = boost::default_user_allocator_new_delete::size_type;

constexpr size_type size_max = std::numeric_limits<size_type>::max();

// What Boost's pool adds to the chunks of each block: the next block's address and size.
constexpr size_type block_trailer =
    boost::integer::static_lcm<sizeof(size_type), sizeof(void*)>::value + sizeof(size_type);

// The chunk size rounded up to a multiple of 8 (0: 8), or 0 when that overflows.
constexpr size_type rounded_chunk_size(size_type chunk_size) noexcept
{
    if (chunk_size == 0)
        return 8;
    return chunk_size > size_max - 7 ? 0 : (chunk_size + 7) & ~size_type{7};
}

// The most chunks of `rounded` bytes that a block can hold with its size still representable; 0
// when not even one can.
constexpr size_type most_chunks(size_type rounded) noexcept
{
    return rounded == 0 ? 0 : (size_max - block_trailer) / rounded;
}

// The first block's count: `count`, 1 for 0, at most the most a block can hold (0 when none).
constexpr size_type first_count(size_type rounded, size_type count) noexcept
{
    return std::min(count == 0 ? size_type{1} : count, most_chunks(rounded));
}

constexpr size_type cap_of(size_type rounded, size_type count) noexcept
{
    return rounded == 0 ? 0 : std::max(size_type{0x400000} / rounded, first_count(rounded, count));
}

} // namespace

pooled_pool::blocks::blocks(std::size_t rounded_chunk_size, std::size_t first_block_count) noexcept
    // A pool that hands out nothing never reaches Boost's growth; its sizes only keep it valid.
    : pool(rounded_chunk_size != 0 ? rounded_chunk_size : 8, first_block_count != 0 ? first_block_count : 1)
{
}

void* pooled_pool::blocks::allocate(std::size_t cap) noexcept
{
    if (cap == 0)
        return nullptr;
    if (cap < next_size)
        next_size = cap;
    return ordered_malloc();
}

bool pooled_pool::blocks::release() noexcept
{
    first = sort_free_list(first);
    return release_memory();
}

pooled_pool::pooled_pool(std::size_t chunk_size, std::size_t count) noexcept
    : pool_(rounded_chunk_size(chunk_size), first_count(rounded_chunk_size(chunk_size), count)),
      cap_(cap_of(rounded_chunk_size(chunk_size), count))
{
}

void* pooled_pool::allocate() noexcept
{
    return pool_.allocate(cap_);
}

void pooled_pool::deallocate(void* chunk) noexcept
{
    if (chunk != nullptr)
        pool_.free(chunk);
}

bool pooled_pool::release() noexcept
{
    return pool_.release();
}

}}}} // namespace foundation::core::mem::name_this_to_work_around_gdb_bug
