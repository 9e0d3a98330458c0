// Managed pools beside what a caller would use instead: Boost's pool used directly and the runtime
// heap, for an allocate/deallocate pair; and the release of a million chunks freed in random order,
// whose free list is sorted bottom-up, beside the same release with the list sorted by halves.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include <boost/pool/pool.hpp>

#include "fl/mem/managed_pool_create.hpp"
#include "fl/mem/pool_free_list.hpp"

namespace {

namespace mem   = foundation::core::mem;
namespace pools = mem::name_this_to_work_around_gdb_bug;

constexpr std::size_t chunk_size = 64;
constexpr std::size_t count      = 32;

// A chunk pair per iteration, with one chunk kept, so that the pool's free list is never empty.
void pool_pair(benchmark::State& state, bool pooling)
{
    const auto pool  = mem::detail::create_managed_pool(pooling, chunk_size, count);
    void* const kept = pool->allocate();
    for (auto _ : state) {
        void* const p = pool->allocate();
        benchmark::DoNotOptimize(p);
        pool->deallocate(p);
    }
    pool->deallocate(kept);
}

void boost_pool_pair(benchmark::State& state)
{
    boost::pool<boost::default_user_allocator_new_delete> pool(chunk_size, count);
    void* const kept = pool.malloc();
    for (auto _ : state) {
        void* const p = pool.malloc();
        benchmark::DoNotOptimize(p);
        pool.free(p);
    }
    pool.free(kept);
}

void malloc_pair(benchmark::State& state)
{
    for (auto _ : state) {
        void* const p = std::malloc(chunk_size);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}

BENCHMARK_CAPTURE(pool_pair, pooled, true)->Name("managed_pool_pair_vs_boost_pool/zrfl:pooled_pool");
BENCHMARK(boost_pool_pair)->Name("managed_pool_pair_vs_boost_pool/peer:boost::pool");
BENCHMARK_CAPTURE(pool_pair, pooled, true)->Name("managed_pool_pair_vs_malloc/zrfl:pooled_pool");
BENCHMARK(malloc_pair)->Name("managed_pool_pair_vs_malloc/peer:malloc");
BENCHMARK_CAPTURE(pool_pair, heap, false)->Name("managed_pool_heap_pair_vs_malloc/zrfl:heap_pool");
BENCHMARK(malloc_pair)->Name("managed_pool_heap_pair_vs_malloc/peer:malloc");

constexpr std::size_t million = 1 << 20;

// The order in which the chunks are freed: the same for both sides.
const std::vector<std::size_t>& free_order()
{
    static const std::vector<std::size_t> order = [] {
        std::vector<std::size_t> o(million);
        std::iota(o.begin(), o.end(), std::size_t{0});
        std::shuffle(o.begin(), o.end(), std::mt19937(1));
        return o;
    }();
    return order;
}

// Takes a million 8-byte chunks from a new pool (blocks of 1024 chunks and more), frees them in random
// order and times the release that gives every block back.
template <class Pool>
void release_million(benchmark::State& state, Pool make)
{
    std::vector<void*> chunks(million);
    for (auto _ : state) {
        state.PauseTiming();
        auto pool = make();
        for (void*& chunk : chunks)
            chunk = pool->allocate();
        for (const std::size_t i : free_order())
            pool->deallocate(chunks[i]);
        state.ResumeTiming();
        benchmark::DoNotOptimize(pool->release());
        state.PauseTiming();
        pool.reset();
        state.ResumeTiming();
    }
}

// The same pool of 8-byte chunks (4 MiB blocks at most), released with its free list sorted by halves.
class halves_pool : private boost::pool<boost::default_user_allocator_new_delete> {
public:
    explicit halves_pool(std::size_t first_count) : pool(8, first_count) {}
    void* allocate()
    {
        next_size = std::min<size_type>(next_size, 0x400000 / 8);
        return ordered_malloc();
    }
    void deallocate(void* chunk) { free(chunk); }
    bool release()
    {
        first = pools::sort_free_list_by_halves(first);
        return release_memory();
    }
};

void pooled_release(benchmark::State& state)
{
    release_million(state, [] { return mem::detail::create_managed_pool(true, 8, 1024); });
}

void halves_release(benchmark::State& state)
{
    release_million(state, [] { return std::make_unique<halves_pool>(1024); });
}

BENCHMARK(pooled_release)->Name("managed_pool_release_1M/zrfl:bottom_up_sort")->Unit(benchmark::kMillisecond);
BENCHMARK(halves_release)->Name("managed_pool_release_1M/peer:sort_by_halves")->Unit(benchmark::kMillisecond);

} // namespace
