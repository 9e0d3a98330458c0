// A private instance of the mimalloc allocator, for an aligned heap that must not replace the
// process's malloc.
#pragma once

#include <cstddef>

namespace zrpal {

// The few entry points of mimalloc that an aligned heap needs. The blocks they serve are mimalloc's
// own and must go back through `free` or `realloc_aligned` of the same table; any thread may free a
// block another thread allocated. `malloc_aligned`, `calloc_aligned` and `realloc_aligned` give null
// when memory runs out, when a size (or count x size) overflows, and `realloc_aligned` leaves the old
// block valid then; a size 0 gives a valid block. `free(nullptr)` does nothing. The release build
// does not check pointers handed back: `free` and `realloc_aligned` of a pointer that mimalloc did
// not serve may crash or corrupt its heap, so callers ask `owns` first. `owns(p)` is true for every
// address inside memory that mimalloc has reserved for blocks (a live block, but also a freed one),
// false for null, the stack, static data and blocks of the C heap; it takes no lock and never
// allocates. It knows only the address range where mimalloc places its segments: a block placed
// elsewhere (mimalloc maps blocks of a gigabyte or more wherever the kernel puts them) is not owned.
struct mimalloc_heap {
    void* (*malloc_aligned)(std::size_t size, std::size_t alignment);
    void* (*calloc_aligned)(std::size_t count, std::size_t size, std::size_t alignment);
    void* (*realloc_aligned)(void* p, std::size_t size, std::size_t alignment);
    void (*free)(void* p);
    bool (*owns)(const void* p);
};

// mimalloc loaded privately (dlopen of "libmimalloc.so.2" with RTLD_LOCAL, so that neither the
// process's malloc nor its operator new become mimalloc's), or null when the library or one of its
// entry points cannot be found (the last error ERROR_MOD_NOT_FOUND or ERROR_PROC_NOT_FOUND), or when
// `owns` fails for a small block of its own, as it does where mimalloc cannot place its segments in
// its range (under AddressSanitizer and ThreadSanitizer; the last error ERROR_NOT_SUPPORTED).
// Loaded by the first call, never unloaded; later calls give the same answer from a cached word. The
// first call allocates (the loader's own memory), takes the loader's lock and the lock of a
// once-only initialisation; later calls never allocate and take no lock.
const mimalloc_heap* mimalloc_heap_functions() noexcept;

// Loads the mimalloc build in the file `soname` (a soname or a path, as dlopen takes it) privately
// into `*functions`, for tests and benchmarks that need a build other than the default or none at all.
// False, with the last error ERROR_MOD_NOT_FOUND (the file cannot be loaded), ERROR_PROC_NOT_FOUND
// (an entry point is missing) or ERROR_NOT_SUPPORTED (`owns` fails for a small block), when it fails;
// the library stays loaded where it could be, and `*functions` is left as it was. Allocates; takes the
// loader's lock.
bool load_mimalloc_heap(const char* soname, mimalloc_heap* functions) noexcept;

} // namespace zrpal
