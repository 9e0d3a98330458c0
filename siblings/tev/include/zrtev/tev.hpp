// libzrtev: reports every heap allocation and release of the process to one event function, on
// the thread that makes it, once before and once after the operation.
//
// The library defines malloc, calloc, realloc, free, memalign, aligned_alloc, posix_memalign, valloc
// and pvalloc, and serves them from the C library's heap. It sees the calls of the whole process
// only when its definitions are the ones every module binds to: preloaded (LD_PRELOAD) or linked
// ahead of the C library. Loaded later with dlopen, or under a sanitizer that brings its own heap,
// it sees nothing.
//
// Events: kind 0 malloc (also the aligned entry points), 1 calloc, 2 realloc, 3 free. An allocation
// made while an event function of the same thread runs (an observer's own bookkeeping) raises no
// event and goes straight to the C library. The event function may allocate; it must not throw
// (an exception would leave through malloc). A forked child starts without an event function.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>

#define ZRTEV_API __attribute__((visibility("default")))

extern "C" {

// One event's arguments, seven 64-bit words.
struct tev_event_args {
    void* in_pointer;          // the block passed in (to realloc or free), else null
    std::uint64_t size;        // the requested size (of one element, for calloc)
    std::uint64_t count;       // the element count of a calloc, else 0
    void* out_pointer;         // the resulting block (after the operation), else null
    std::uint64_t frame_count; // the number of frames at `frames`, 0 when no stack was captured
    void* const* frames;       // return addresses, innermost first, none inside this library
    void* scratch;             // null before the operation; what the observers leave there is
                               // handed back after it
};

struct tev_event {
    std::uint32_t kind;  // 0 malloc, 1 calloc, 2 realloc, 3 free
    std::uint32_t phase; // 0 before the operation, 1 after it
    tev_event_args args;
};

using tev_event_function = void (*)(const tev_event*);

// From now on `function` (null: none) receives every event of the process. Calls already under way
// on other threads finish with the function they started with.
ZRTEV_API void tev_set_event_fcnP(tev_event_function function);

// Events of the kinds set in `*kinds` (bit 0 malloc, 1 calloc, 2 realloc, 3 free; null: none)
// carry the call stack of the allocating code, at most 64 frames. The first call with a kind set
// loads the unwinder (which allocates and takes the dynamic loader's lock); called from inside an
// event function it stores the kinds but never loads.
ZRTEV_API void tev_collect_stacks(const std::bitset<4>* kinds);

// Prepares call stacks (loads the unwinder). 0 when the library serves the process's heap and
// stacks can be captured; -1 otherwise. Allocates; takes the dynamic loader's lock.
ZRTEV_API int tev_init();

// Stops the events, as tev_set_event_fcnP(nullptr), and the capture of stacks.
ZRTEV_API void tev_disable();

// As malloc, calloc, realloc and free, without raising events; null on failure. Blocks of the
// bypass functions and of the observed ones are interchangeable.
ZRTEV_API void* tev_malloc_bypass(std::size_t size);
ZRTEV_API void* tev_calloc_bypass(std::size_t count, std::size_t size);
ZRTEV_API void* tev_realloc_bypass(void* block, std::size_t size);
ZRTEV_API void tev_free_bypass(void* block);

} // extern "C"
