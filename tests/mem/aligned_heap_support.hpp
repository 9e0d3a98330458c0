// Shared by the tests of the aligned heap: its back-ends by name, and the texts of its reports.
#pragma once

#include <gtest/gtest.h>

#include <boost/format.hpp>
#include <memory>
#include <string>

#include "fl/mem/aligned_blocks.hpp"
#include "fl/mem/aligned_heap_backends.hpp"
#include "zrpal/memory/mimalloc_heap.hpp"

namespace zrfl_test {

namespace mem = foundation::core::mem;

enum class backend { aligned, debug, dlmalloc, os };

inline const char* name_of(backend kind)
{
    switch (kind) {
    case backend::aligned:
        return "aligned_ops";
    case backend::debug:
        return "debug_ops";
    case backend::dlmalloc:
        return "dlmalloc_ops";
    case backend::os:
        return "os_ops";
    }
    return "?";
}

inline const char* name_of(const mem::aligned_heap* heap)
{
    if (dynamic_cast<const mem::aligned_ops*>(heap) != nullptr)
        return "aligned_ops";
    if (dynamic_cast<const mem::debug_ops*>(heap) != nullptr)
        return "debug_ops";
    if (dynamic_cast<const mem::dlmalloc_ops*>(heap) != nullptr)
        return "dlmalloc_ops";
    if (dynamic_cast<const mem::os_ops*>(heap) != nullptr)
        return "os_ops";
    return heap == nullptr ? "none" : "?";
}

// mimalloc loaded, or null where it cannot tell its own blocks (under AddressSanitizer or
// ThreadSanitizer, whose shadow memory takes the range where mimalloc places them). Elsewhere it is a build
// dependency (tools/ensure-packages.sh): its absence fails the tests.
inline const zrpal::mimalloc_heap* mimalloc()
{
    const zrpal::mimalloc_heap* const functions = zrpal::mimalloc_heap_functions();
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    if (functions == nullptr)
        ADD_FAILURE() << "libmimalloc.so.2 cannot be loaded";
#endif
    return functions;
}

// A heap of the given back-end (published as the instance while it lives); the header back-ends
// at `alignment`, the others at their own. Null for the mimalloc back-end where mimalloc is not usable.
inline std::unique_ptr<mem::aligned_heap> make_heap(backend kind, std::size_t alignment = 32)
{
    switch (kind) {
    case backend::aligned:
        return std::make_unique<mem::aligned_ops>(alignment);
    case backend::debug:
        return std::make_unique<mem::debug_ops>(alignment);
    case backend::dlmalloc:
        if (const zrpal::mimalloc_heap* const functions = mimalloc())
            return std::make_unique<mem::dlmalloc_ops>(*functions);
        return nullptr;
    case backend::os:
        return std::make_unique<mem::os_ops>(16);
    }
    return nullptr;
}

constexpr backend all_backends[] = {backend::aligned, backend::debug, backend::dlmalloc, backend::os};

inline const mem::header& header_of(const void* p)
{
    return *(static_cast<const mem::header*>(p) - 1);
}

// The message of a pointer handed to a routine that none of the heap's allocations made.
inline std::string passed_pointer_message(const char* routine)
{
    return boost::str(boost::format("The pointer passed to '%1%' is invalid\n"
                                    "and does not appear to have come from any of the following routines:\n"
                                    "  vector_malloc, vector_calloc, vector_realloc\n"
                                    "  vxMalloc*, vxCalloc*, vxRealloc*\n"
                                    "\n"
                                    "This suggests one of the following has happened:\n"
                                    "  - the pointer has already been freed\n"
                                    "  - the pointer came from an incompatible allocator (e.g. new, malloc, "
                                    "utMalloc)\n"
                                    "  - the pointer didn't come from any allocator (e.g. the stack, "
                                    "uninitialized memory)\n"
                                    "  - a memory corruption destroyed the pointer or its header\n") %
                      routine);
}

// The message of a pointer of a heap without headers that is not a multiple of its alignment.
inline std::string misaligned_pointer_message()
{
    return "The pointer passed to 'vector_check' is invalid\n"
           "and does not appear to have come from any of the following routines:\n"
           "  vector_malloc, vector_calloc, vector_realloc\n"
           "  vxMalloc*, vxCalloc*, vxRealloc*\n"
           "\n"
           "This suggests one of the following has happened:\n"
           "  - the pointer came from an incompatible allocator (e.g. new, malloc, utMalloc)\n"
           "  - the pointer didn't come from any allocator (e.g. the stack, uninitialized memory)\n"
           "  - a memory corruption destroyed the pointer\n";
}

} // namespace zrfl_test
