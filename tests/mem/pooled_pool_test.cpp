// The two kinds of managed pool, created with the pooling decision given, and the free-list sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "../support/counting_allocator.hpp"
#include "fl/mem/managed_pool_create.hpp"
#include "fl/mem/pool_free_list.hpp"

// The overflow tests ask the heap for blocks near the size of the address space: the sanitizers'
// heaps are to answer null, as glibc's does, not end the program.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options()
{
    return "allocator_may_return_null=1";
}

namespace {

namespace mem   = foundation::core::mem;
namespace pools = mem::name_this_to_work_around_gdb_bug;

constexpr std::size_t size_max = std::numeric_limits<std::size_t>::max();

std::unique_ptr<mem::managed_pool> pooled(std::size_t chunk_size, std::size_t count)
{
    return mem::detail::create_managed_pool(true, chunk_size, count);
}

// How many of the counting allocator's allocations one operator new makes (the C allocator beneath
// it is counted too, outside the sanitizers).
int counted_per_new()
{
    const zrfl_test::counting_allocations counted;
    void* volatile p = ::operator new(1);
    ::operator delete(p);
    return counted.allocations();
}

// Takes n chunks; `heap_allocations`, when given, receives the number of operator new calls made.
std::vector<char*> take(mem::managed_pool& pool, std::size_t n, int* heap_allocations = nullptr)
{
    const int per_new = counted_per_new();
    std::vector<char*> chunks(n);
    {
        const zrfl_test::counting_allocations counted;
        for (char*& chunk : chunks)
            chunk = static_cast<char*>(pool.allocate());
        if (heap_allocations != nullptr)
            *heap_allocations = counted.allocations() / per_new;
    }
    EXPECT_EQ(std::count(chunks.begin(), chunks.end(), nullptr), 0) << "chunks not served";
    return chunks;
}

// The lengths of the runs of chunks that lie `size` bytes apart, in the order they were taken. Chunks
// taken from new blocks give the chunk counts of those blocks: a block's chunks come in ascending
// order, and its trailer keeps the next block's first chunk from following at that distance.
std::vector<std::size_t> runs(const std::vector<char*>& chunks, std::size_t size)
{
    std::vector<std::size_t> lengths;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (i == 0 || chunks[i] != chunks[i - 1] + size)
            lengths.push_back(0);
        ++lengths.back();
    }
    return lengths;
}

// 1, 2, 4... up to `cap`, then `cap` again until `blocks` counts.
std::vector<std::size_t> doubling(std::size_t first, std::size_t cap, std::size_t blocks)
{
    std::vector<std::size_t> counts;
    for (std::size_t n = first; counts.size() < blocks; n = std::min(n * 2, cap))
        counts.push_back(std::min(n, cap));
    return counts;
}

std::size_t sum(const std::vector<std::size_t>& counts)
{
    std::size_t total = 0;
    for (const std::size_t n : counts)
        total += n;
    return total;
}

enum class order { ascending, descending, shuffled, as_taken };

// Gives every chunk back in the given address order.
void give_back(mem::managed_pool& pool, std::vector<char*> chunks, order o)
{
    if (o == order::ascending || o == order::descending)
        std::sort(chunks.begin(), chunks.end(), std::less<char*>());
    if (o == order::descending)
        std::reverse(chunks.begin(), chunks.end());
    if (o == order::shuffled)
        std::shuffle(chunks.begin(), chunks.end(), std::mt19937(7));
    for (char* const chunk : chunks)
        pool.deallocate(chunk);
}

TEST(PooledPool, BlocksGrowFromTheCountToTheCapAndStartAgainAfterRelease)
{
    struct growth {
        std::size_t chunk_size, count, rounded;
        std::vector<std::size_t> blocks;
    };
    const growth cases[] = {
        {1, 1, 8, doubling(1, 524288, 22)},    // 4 MiB of 8-byte chunks
        {100, 1, 104, doubling(1, 40329, 18)}, // 4 MiB / 104 rounded down
        {8, 600000, 8, {600000, 600000}},      // a count above the cap is the cap
        {8, 0, 8, {1, 2, 4, 8}},               // count 0 is 1
        {24, 3, 24, {3, 6, 12}},
        {4 << 20, 2, 4 << 20, {2, 2, 2}},    // 4 MiB hold less than one chunk
        {1398090, 1, 1398096, {1, 2, 3, 3}}, // ...or three
    };
    for (const growth& c : cases) {
        SCOPED_TRACE(testing::Message() << "chunk size " << c.chunk_size << ", count " << c.count);
        const auto pool = pooled(c.chunk_size, c.count);
        for (const order o : {order::shuffled, order::descending}) {
            const std::vector<char*> chunks = take(*pool, sum(c.blocks));
            EXPECT_EQ(runs(chunks, c.rounded), c.blocks);
            give_back(*pool, chunks, o);
            EXPECT_TRUE(pool->release()) << "every block is free";
        }
    }
}

// 4 MiB divided by a chunk size of 0 would end the process: in a child.
TEST(PooledPool, ChunkSizeZeroGivesEightByteChunks)
{
    EXPECT_EXIT(
        {
            const auto pool                       = pooled(0, 0);
            const std::vector<std::size_t> blocks = runs(take(*pool, 1 + 2 + 4), 8);
            std::fprintf(stderr, "blocks=%zu,%zu,%zu\n", blocks.at(0), blocks.at(1), blocks.at(2));
            std::exit(0);
        },
        testing::ExitedWithCode(0), "^blocks=1,2,4\n$");
}

TEST(PooledPool, ReleaseGivesBackExactlyTheWhollyFreeBlocks)
{
    const std::size_t count               = 4;
    const std::vector<std::size_t> blocks = {4, 8, 16, 32};
    // Which blocks keep one chunk in use.
    const std::vector<std::vector<bool>> keeping = {
        {true, true, true, true}, {false, true, false, true}, {true, false, false, false}};
    for (const std::vector<bool>& keeps : keeping) {
        for (const order o : {order::ascending, order::descending, order::shuffled, order::as_taken}) {
            SCOPED_TRACE(testing::Message() << "keeping " << keeps[0] << keeps[1] << keeps[2] << keeps[3]
                                            << ", order " << static_cast<int>(o));
            const auto pool                 = pooled(16, count);
            const std::vector<char*> chunks = take(*pool, sum(blocks));
            std::vector<char*> kept, freed, freed_in_kept_blocks;
            std::size_t at = 0;
            for (std::size_t b = 0; b < blocks.size(); at += blocks[b], ++b)
                for (std::size_t i = 0; i < blocks[b]; ++i) {
                    char* const chunk = chunks[at + i];
                    if (keeps[b] && i == blocks[b] / 2)
                        kept.push_back(chunk);
                    else
                        freed.push_back(chunk);
                    if (keeps[b] && i != blocks[b] / 2)
                        freed_in_kept_blocks.push_back(chunk);
                }
            give_back(*pool, freed, o);
            EXPECT_EQ(pool->release(), freed_in_kept_blocks.size() + kept.size() < chunks.size());

            int allocations          = -1;
            std::vector<char*> again = take(*pool, freed_in_kept_blocks.size(), &allocations);
            EXPECT_EQ(allocations, 0) << "served from the kept blocks";
            std::sort(again.begin(), again.end());
            std::sort(freed_in_kept_blocks.begin(), freed_in_kept_blocks.end());
            EXPECT_EQ(again, freed_in_kept_blocks) << "the chunks of the blocks given back are gone";
            // The free list is empty now, and the next block holds `count` chunks again.
            const std::vector<char*> next = take(*pool, count, &allocations);
            EXPECT_EQ(runs(next, 16), std::vector<std::size_t>{count});
            EXPECT_EQ(allocations, 1);

            give_back(*pool, again, o);
            give_back(*pool, kept, o);
            give_back(*pool, next, o);
            EXPECT_TRUE(pool->release()) << "every block is free";
        }
    }
}

TEST(PooledPool, ReleaseWithEveryChunkFreeLeavesNothingToServe)
{
    for (const order o : {order::ascending, order::descending, order::shuffled, order::as_taken}) {
        SCOPED_TRACE(static_cast<int>(o));
        const auto pool = pooled(16, 4);
        give_back(*pool, take(*pool, 4 + 8 + 16 + 32), o);
        EXPECT_TRUE(pool->release());
        EXPECT_FALSE(pool->release()) << "nothing left to give back";
        int allocations = -1;
        EXPECT_EQ(runs(take(*pool, 4, &allocations), 16), std::vector<std::size_t>{4});
        EXPECT_EQ(allocations, 1) << "the freed chunks went back with their blocks";
    }
}

TEST(PooledPool, NullIsNoChunk)
{
    const auto pool = pooled(8, 2);
    pool->deallocate(nullptr);
    EXPECT_FALSE(pool->release());
    char* const chunk = static_cast<char*>(pool->allocate());
    ASSERT_NE(chunk, nullptr);
    pool->deallocate(nullptr);
    EXPECT_NE(pool->allocate(), chunk) << "null did not enter the free list";
}

TEST(PooledPool, AllocateAnswersNullWhenTheHeapFails)
{
    const auto pool = pooled(8, 16);
    {
        const zrfl_test::failing_allocations failing;
        EXPECT_EQ(pool->allocate(), nullptr);
    }
    EXPECT_NE(pool->allocate(), nullptr) << "the pool is still usable";
}

// Chunk counts and sizes whose block size does not fit in 64 bits. The pool may not wrap the block
// size around (a small block then takes a huge number of chunks, and the pool writes far beyond it):
// it serves nothing, as the heap cannot give such a block. Each runs in a child, so that a heap
// overrun ends only the child.
TEST(PooledPool, CountsAndSizesTooLargeForABlockServeNothing)
{
    struct too_large {
        std::size_t chunk_size, count;
    };
    const too_large cases[] = {
        {8, size_max},         // the count times 8 wraps
        {8, size_max / 8 + 1}, // ...to exactly 0
        {1, size_max / 4},
        {100, size_max / 52},     // 104-byte chunks
        {(size_max >> 1) - 3, 2}, // 2^63-byte chunks: two wrap to 0
        {(size_max >> 1) - 3, 1}, // one fits, but no heap has such a block
        {size_max - 7, 1},        // the largest size that rounds: no room for the trailer
        {size_max - 6, 1},        // rounding wraps
        {size_max, 0},
    };
    for (const too_large& c : cases) {
        SCOPED_TRACE(testing::Message() << "chunk size " << c.chunk_size << ", count " << c.count);
        EXPECT_EXIT(
            {
                const auto pool   = pooled(c.chunk_size, c.count);
                const bool served = pool->allocate() != nullptr || pool->allocate() != nullptr;
                pool->deallocate(nullptr);
                std::fprintf(stderr, "served=%d released=%d\n", served, pool->release());
                std::exit(0);
            },
            // (a sanitizer's heap warns of each failed request on its own lines first)
            testing::ExitedWithCode(0), "(^|\n)served=0 released=0\n$");
    }
}

TEST(HeapPool, EveryChunkIsAHeapAllocationOfItsOwn)
{
    for (const std::size_t chunk_size :
         {std::size_t{0}, std::size_t{1}, std::size_t{100}, std::size_t{1} << 20}) {
        SCOPED_TRACE(chunk_size);
        const auto pool                 = mem::detail::create_managed_pool(false, chunk_size, 64);
        int allocations                 = -1;
        const std::vector<char*> chunks = take(*pool, 3, &allocations);
        EXPECT_EQ(allocations, 3);
        EXPECT_NE(chunks[0], chunks[1]);
        EXPECT_NE(chunks[1], chunks[2]);
        if (chunk_size > 0)
            for (char* const chunk : chunks)
                std::fill(chunk, chunk + chunk_size, '\x5a');
        pool->deallocate(chunks[1]);
        pool->deallocate(nullptr);
        EXPECT_FALSE(pool->release());
        pool->deallocate(chunks[0]);
        pool->deallocate(chunks[2]);
        EXPECT_FALSE(pool->release()) << "there is never anything to give back";
        {
            const zrfl_test::failing_allocations failing;
            EXPECT_EQ(pool->allocate(), nullptr);
        }
    }
}

// The free-list sorts, on nodes of an array linked in a given order.
std::vector<void*> sorted_by(void* (*sort)(void*) noexcept, std::vector<void*>& nodes,
                             const std::vector<std::size_t>& order)
{
    void* first = nullptr;
    for (auto i = order.rbegin(); i != order.rend(); ++i) {
        *static_cast<void**>(nodes[*i]) = first;
        first                           = nodes[*i];
    }
    std::vector<void*> result;
    for (void* node = sort(first); node != nullptr; node = *static_cast<void**>(node))
        result.push_back(node);
    return result;
}

TEST(FreeListSort, BottomUpGivesTheOrderOfTheSortByHalves)
{
    std::vector<void*> storage(257);
    std::vector<void*> nodes;
    for (void*& slot : storage)
        nodes.push_back(&slot);
    std::vector<std::vector<std::size_t>> orders = {{},     {0},       {0, 1},
                                                    {1, 0}, {2, 0, 1}, {6, 3, 5, 0, 2, 4, 1}};
    for (const std::size_t n : {16u, 17u, 64u, 255u, 257u}) {
        std::vector<std::size_t> ascending(n);
        for (std::size_t i = 0; i < n; ++i)
            ascending[i] = i;
        orders.push_back(ascending);
        orders.emplace_back(ascending.rbegin(), ascending.rend());
        for (unsigned seed = 1; seed <= 3; ++seed) {
            std::shuffle(ascending.begin(), ascending.end(), std::mt19937(seed));
            orders.push_back(ascending);
        }
    }
    for (const std::vector<std::size_t>& o : orders) {
        SCOPED_TRACE(testing::Message() << o.size() << " nodes");
        std::vector<void*> expected;
        for (const std::size_t i : o)
            expected.push_back(nodes[i]);
        std::sort(expected.begin(), expected.end(), std::less<void*>());
        EXPECT_EQ(sorted_by(pools::sort_free_list, nodes, o), expected);
        EXPECT_EQ(sorted_by(pools::sort_free_list_by_halves, nodes, o), expected);
    }
}

} // namespace
