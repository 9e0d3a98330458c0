// Memory that raises no allocation events: the memory-event library's bypass functions, for the
// bookkeeping of allocation observers, and a standard allocator over them.
#pragma once

#include <cstddef>
#include <limits>

#include "fl/except/bad_alloc.hpp"
#include "fl/export.hpp"

namespace foundation { namespace core { namespace mem {

// As malloc, calloc, realloc and free, without events; null on failure. Blocks are the C heap's
// (the memory-event library serves both from it): they may be freed with free and the other way
// round. Without an administrator they are the C heap's functions. Any thread, inside an event
// too; never throw; take no lock of the library.
FL_CORE_API void* MObserverAdmin_bypass_malloc(std::size_t size) noexcept;
FL_CORE_API void* MObserverAdmin_bypass_calloc(std::size_t count, std::size_t size) noexcept;
FL_CORE_API void* MObserverAdmin_bypass_realloc(void* block, std::size_t size) noexcept;
FL_CORE_API void MObserverAdmin_bypass_free(void* block) noexcept;

// A stateless standard allocator over the bypass functions: all instances are interchangeable.
// allocate() throws the object of except::bad_alloc() when the size overflows or the memory is
// not there. For types aligned to at most alignof(std::max_align_t).
template <class T>
class MObserver_bypass_allocator {
public:
    using value_type = T;

    template <class U>
    struct rebind {
        using other = MObserver_bypass_allocator<U>;
    };

    MObserver_bypass_allocator() noexcept = default;
    template <class U>
    MObserver_bypass_allocator(const MObserver_bypass_allocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t n)
    {
        static_assert(alignof(T) <= alignof(std::max_align_t), "the bypass functions align as malloc does");
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T))
            throw except::bad_alloc();
        void* block = MObserverAdmin_bypass_malloc(n * sizeof(T));
        if (block == nullptr && n > 0)
            throw except::bad_alloc();
        return static_cast<T*>(block);
    }

    void deallocate(T* block, std::size_t) noexcept { MObserverAdmin_bypass_free(block); }

    template <class U>
    bool operator==(const MObserver_bypass_allocator<U>&) const noexcept
    {
        return true;
    }
    template <class U>
    bool operator!=(const MObserver_bypass_allocator<U>&) const noexcept
    {
        return false;
    }
};

}}} // namespace foundation::core::mem
