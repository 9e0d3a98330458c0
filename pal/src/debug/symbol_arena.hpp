// symbol_arena: the memory of the symbol cache, apart from the C++ heap. Internal to the layer.
//
// Blocks come from chunks mapped with mmap, the first of which is reserved when the layer is
// loaded; freed blocks are kept for reuse by size class. So the cache's containers still grow when
// operator new fails, and never call malloc (which a signal handler must not). The reservation is
// of address space: the kernel commits a page when it is first touched.
//
// Not synchronised: its one user, the symbol cache, calls it under its own mutex. Never throws
// (allocate() gives null when no memory can be mapped); arena_allocator<T> turns null into
// std::bad_alloc for the standard containers, which the cache catches.
#pragma once

#include <cstddef>
#include <new>

namespace zrpal { namespace detail {

void* arena_allocate(std::size_t size) noexcept;
void arena_deallocate(void* block, std::size_t size) noexcept;

template <class T>
struct arena_allocator {
    using value_type = T;

    arena_allocator() noexcept = default;
    template <class U>
    arena_allocator(const arena_allocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t n)
    {
        if (n > static_cast<std::size_t>(-1) / sizeof(T))
            throw std::bad_alloc();
        if (void* block = arena_allocate(n * sizeof(T)))
            return static_cast<T*>(block);
        throw std::bad_alloc();
    }
    void deallocate(T* block, std::size_t n) noexcept { arena_deallocate(block, n * sizeof(T)); }

    template <class U>
    bool operator==(const arena_allocator<U>&) const noexcept
    {
        return true;
    }
    template <class U>
    bool operator!=(const arena_allocator<U>&) const noexcept
    {
        return false;
    }
};

}} // namespace zrpal::detail
