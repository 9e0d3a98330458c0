// symbol_arena: the memory of the symbol cache and of the module list, apart from the C++ heap.
// Internal to the layer.
//
// Blocks come from chunks mapped with mmap, the first of which is reserved when the layer is
// loaded; freed blocks are kept for reuse by size class. So the cache's containers still grow when
// operator new fails, and never call malloc (which a signal handler must not). The reservation is
// of address space: the kernel commits a page when it is first touched.
//
// One arena per user, each not synchronised: the symbol cache and the module list each call theirs
// under their own mutex. Never throws (allocate gives null when no memory can be mapped);
// arena_allocator<T, A> turns null into std::bad_alloc for the standard containers, which their
// users catch.
#pragma once

#include <cstddef>
#include <new>
#include <string>
#include <vector>

namespace zrpal { namespace detail {

enum arena_id { symbol_cache_arena = 0, module_list_arena = 1, arena_count = 2 };

void* arena_allocate(arena_id arena, std::size_t size) noexcept;
void arena_deallocate(arena_id arena, void* block, std::size_t size) noexcept;

template <class T, arena_id A>
struct arena_allocator {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = arena_allocator<U, A>;
    };

    arena_allocator() noexcept = default;
    template <class U>
    arena_allocator(const arena_allocator<U, A>&) noexcept
    {
    }

    T* allocate(std::size_t n)
    {
        if (n > static_cast<std::size_t>(-1) / sizeof(T))
            throw std::bad_alloc();
        if (void* block = arena_allocate(A, n * sizeof(T)))
            return static_cast<T*>(block);
        throw std::bad_alloc();
    }
    void deallocate(T* block, std::size_t n) noexcept { arena_deallocate(A, block, n * sizeof(T)); }

    template <class U>
    bool operator==(const arena_allocator<U, A>&) const noexcept
    {
        return true;
    }
    template <class U>
    bool operator!=(const arena_allocator<U, A>&) const noexcept
    {
        return false;
    }
};

template <arena_id A>
using arena_string = std::basic_string<char, std::char_traits<char>, arena_allocator<char, A>>;
template <class T, arena_id A>
using arena_vector = std::vector<T, arena_allocator<T, A>>;

}} // namespace zrpal::detail
