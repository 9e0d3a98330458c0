#include "zrpal/memory/process_heap.hpp"

#include <cstdlib>

#include "zrpal/base/last_error.hpp"

namespace {

// -1 and -2 are the calling process and thread; -3 is left for the current thread's token.
const HANDLE process_heap_handle = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4));

} // namespace

HANDLE GetProcessHeap() noexcept
{
    return process_heap_handle;
}

LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) noexcept
{
    if (heap != process_heap_handle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const SIZE_T size = bytes != 0 ? bytes : 1;
    void* block       = (flags & HEAP_ZERO_MEMORY) != 0 ? std::calloc(1, size) : std::malloc(size);
    if (block == nullptr)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return block;
}

BOOL HeapFree(HANDLE heap, DWORD /*flags*/, LPVOID block) noexcept
{
    if (heap != process_heap_handle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    std::free(block);
    return 1;
}
