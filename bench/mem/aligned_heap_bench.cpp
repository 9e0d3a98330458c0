/*
 * Times an allocation followed at once by its free, through four heap back-ends and through the
 * allocators a caller could use instead. heap_of builds the heaps on first use and heap_pair
 * drives one of them, chosen by index; the other pair functions call their allocator directly with
 * the same sequence of requested sizes. The macros at the end register the functions in couples
 * that share the name before the slash, at 1, 4 and 8 threads. The same function is registered
 * under several names, since a back-end is measured again beside each of its peers.
 */
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "fl/mem/aligned_heap_backends.hpp"
#include "zrpal/memory/mimalloc_heap.hpp"

namespace {

namespace mem = foundation::core::mem;

// Must stay a power of two, for the rounding mask in aligned_alloc_pair, and a multiple of the
// pointer size, as posix_memalign requires.
constexpr std::size_t alignment = 32;

// One heap of each back-end for the whole run, at 32 bytes (the runtime heap's back-end at its own
// 16). Only one heap may be published at a time: each is unpublished once made, and never destroyed.
mem::aligned_heap* heap_of(int kind)
{
    // The first caller builds all four heaps while other benchmark threads wait for the static.
    // Braced initialisers run in order, so one heap is unpublished before the next is constructed.
    // The positions are the kind numbers used in the registrations: 0 aligned_ops, 1 debug_ops, 2
    // dlmalloc_ops, 3 os_ops.
    static mem::aligned_heap* const heaps[] = {
        [] {
            mem::aligned_heap* h        = new mem::aligned_ops(alignment);
            mem::aligned_heap::instance = nullptr;
            return h;
        }(),
        [] {
            mem::aligned_heap* h        = new mem::debug_ops(alignment);
            mem::aligned_heap::instance = nullptr;
            return h;
        }(),
        [] {
            const zrpal::mimalloc_heap* const mi = zrpal::mimalloc_heap_functions();
            // A null entry marks this back-end as unavailable when the mimalloc functions are; the
            // other three heaps can still be measured.
            mem::aligned_heap* h                 = mi != nullptr ? new mem::dlmalloc_ops(*mi) : nullptr;
            mem::aligned_heap::instance          = nullptr;
            return h;
        }(),
        [] {
            // The peers registered beside this heap still ask for 32-byte alignment.
            mem::aligned_heap* h        = new mem::os_ops(16);
            mem::aligned_heap::instance = nullptr;
            return h;
        }(),
    };
    // There is no range check: kind must be 0 to 3.
    return heaps[kind];
}

// An allocate/free pair per iteration, of 16 to 1039 bytes in turn, through the heap's interface as
// callers reach it.
void heap_pair(benchmark::State& state, int kind)
{
    mem::aligned_heap* const heap = heap_of(kind);
    // Checked before the loop, as a skipped benchmark has to return without iterating.
    if (heap == nullptr) {
        state.SkipWithError("libmimalloc.so.2 cannot be loaded");
        return;
    }
    // Threads start at different points of the size cycle: thread 0 at 16 bytes, thread 1 at 16 +
    // 131 = 147, thread 7 at 16 + 917 = 933.
    std::size_t i = static_cast<std::size_t>(state.thread_index()) * 131;
    for (auto _ : state) {
        // The mask wraps the counter every 1024 iterations: 1023 gives 1039 bytes, and 1024 gives
        // 16 again.
        void* const p = heap->malloc(16 + (i++ & 1023));
        // Makes the pointer count as used, so the compiler cannot drop the pair.
        benchmark::DoNotOptimize(p);
        heap->free(p);
    }
}

// The baseline without an alignment request: malloc promises only the alignment of the fundamental
// types.
void malloc_pair(benchmark::State& state)
{
    std::size_t i = static_cast<std::size_t>(state.thread_index()) * 131;
    for (auto _ : state) {
        void* const p = std::malloc(16 + (i++ & 1023));
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}

void aligned_alloc_pair(benchmark::State& state)
{
    std::size_t i = static_cast<std::size_t>(state.thread_index()) * 131;
    // Adding 31 and clearing the low five bits rounds up to a multiple of 32: a request of 16
    // becomes 32, 33 becomes 64 and 1039 becomes 1056. This peer can thus ask for up to 31 bytes
    // more than the others.
    for (auto _ : state) {
        // The size a multiple of the alignment, as the C standard asks of aligned_alloc.
        void* const p = std::aligned_alloc(alignment, (16 + (i++ & 1023) + alignment - 1) & ~(alignment - 1));
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}

void posix_memalign_pair(benchmark::State& state)
{
    std::size_t i = static_cast<std::size_t>(state.thread_index()) * 131;
    for (auto _ : state) {
        void* p = nullptr;
        // The return value is a status, not the block, which arrives through p; both are kept from
        // being optimised away.
        benchmark::DoNotOptimize(posix_memalign(&p, alignment, 16 + (i++ & 1023)));
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}

void mi_malloc_aligned_pair(benchmark::State& state)
{
    const zrpal::mimalloc_heap* const mi = zrpal::mimalloc_heap_functions();
    // Needs its own check, as it calls the library's functions without going through heap_of.
    if (mi == nullptr) {
        state.SkipWithError("libmimalloc.so.2 cannot be loaded");
        return;
    }
    std::size_t i = static_cast<std::size_t>(state.thread_index()) * 131;
    for (auto _ : state) {
        void* const p = mi->malloc_aligned(16 + (i++ & 1023), alignment);
        benchmark::DoNotOptimize(p);
        // The block belongs to mimalloc, so it goes back through the same function table, not
        // through std::free.
        mi->free(p);
    }
}

// pair serves as the capture's case name and, turned into a string, as the start of the reported
// name; name must be a string literal for the pieces to join. Real time is used so that
// multi-threaded runs are measured by the wall clock.
#define ZRFL_HEAP_PAIR(pair, kind, name)                                                                     \
    BENCHMARK_CAPTURE(heap_pair, pair, kind)                                                                 \
        ->Name(#pair "/zrfl:" name)                                                                          \
        ->Threads(1)                                                                                         \
        ->Threads(4)                                                                                         \
        ->Threads(8)                                                                                         \
        ->UseRealTime()
// Thread counts and clock must match those of ZRFL_HEAP_PAIR, or the two sides would not be
// comparable.
#define ZRFL_PEER(pair, function, name)                                                                      \
    BENCHMARK(function)->Name(#pair "/peer:" name)->Threads(1)->Threads(4)->Threads(8)->UseRealTime()

// The header back-end against the runtime heap it stands on, and against the runtime's own aligned
// allocators; each back-end against the aligned allocators a caller would pick instead.
ZRFL_HEAP_PAIR(aligned_heap_header_vs_malloc, 0, "aligned_ops");
// Plain malloc is set beside the header back-end alone; the other peers recur for all four
// back-ends.
ZRFL_PEER(aligned_heap_header_vs_malloc, malloc_pair, "malloc");
ZRFL_HEAP_PAIR(aligned_heap_header_vs_aligned_alloc, 0, "aligned_ops");
ZRFL_PEER(aligned_heap_header_vs_aligned_alloc, aligned_alloc_pair, "aligned_alloc");
ZRFL_HEAP_PAIR(aligned_heap_header_vs_posix_memalign, 0, "aligned_ops");
ZRFL_PEER(aligned_heap_header_vs_posix_memalign, posix_memalign_pair, "posix_memalign");
ZRFL_HEAP_PAIR(aligned_heap_header_vs_mimalloc, 0, "aligned_ops");
ZRFL_PEER(aligned_heap_header_vs_mimalloc, mi_malloc_aligned_pair, "mi_malloc_aligned");
ZRFL_HEAP_PAIR(aligned_heap_checking_vs_aligned_alloc, 1, "debug_ops");
ZRFL_PEER(aligned_heap_checking_vs_aligned_alloc, aligned_alloc_pair, "aligned_alloc");
ZRFL_HEAP_PAIR(aligned_heap_checking_vs_posix_memalign, 1, "debug_ops");
ZRFL_PEER(aligned_heap_checking_vs_posix_memalign, posix_memalign_pair, "posix_memalign");
ZRFL_HEAP_PAIR(aligned_heap_checking_vs_mimalloc, 1, "debug_ops");
ZRFL_PEER(aligned_heap_checking_vs_mimalloc, mi_malloc_aligned_pair, "mi_malloc_aligned");
// Without libmimalloc, kind 2 is skipped here while its aligned_alloc and posix_memalign peers
// still run.
ZRFL_HEAP_PAIR(aligned_heap_dlmalloc_vs_aligned_alloc, 2, "dlmalloc_ops");
ZRFL_PEER(aligned_heap_dlmalloc_vs_aligned_alloc, aligned_alloc_pair, "aligned_alloc");
ZRFL_HEAP_PAIR(aligned_heap_dlmalloc_vs_posix_memalign, 2, "dlmalloc_ops");
ZRFL_PEER(aligned_heap_dlmalloc_vs_posix_memalign, posix_memalign_pair, "posix_memalign");
ZRFL_HEAP_PAIR(aligned_heap_dlmalloc_vs_mimalloc, 2, "dlmalloc_ops");
ZRFL_PEER(aligned_heap_dlmalloc_vs_mimalloc, mi_malloc_aligned_pair, "mi_malloc_aligned");
ZRFL_HEAP_PAIR(aligned_heap_os_vs_aligned_alloc, 3, "os_ops");
ZRFL_PEER(aligned_heap_os_vs_aligned_alloc, aligned_alloc_pair, "aligned_alloc");
ZRFL_HEAP_PAIR(aligned_heap_os_vs_posix_memalign, 3, "os_ops");
ZRFL_PEER(aligned_heap_os_vs_posix_memalign, posix_memalign_pair, "posix_memalign");
ZRFL_HEAP_PAIR(aligned_heap_os_vs_mimalloc, 3, "os_ops");
ZRFL_PEER(aligned_heap_os_vs_mimalloc, mi_malloc_aligned_pair, "mi_malloc_aligned");

} // namespace
