#include "zrpal/memory/process_heap.hpp"

#include <cstdlib>
#include <cstring>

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

std::intptr_t _get_heap_handle() noexcept
{
    return reinterpret_cast<std::intptr_t>(GetProcessHeap());
}

namespace {

constexpr ULONG low_fragmentation_heap = 2;

} // namespace

BOOL HeapQueryInformation(HANDLE heap, HEAP_INFORMATION_CLASS information_class, PVOID information,
                          SIZE_T length, SIZE_T* return_length) noexcept
{
    if (heap != process_heap_handle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (information_class != HeapCompatibilityInformation) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (return_length != nullptr)
        *return_length = sizeof(ULONG);
    if (information == nullptr || length < sizeof(ULONG)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(information, &low_fragmentation_heap, sizeof(ULONG));
    return 1;
}

BOOL HeapSetInformation(HANDLE heap, HEAP_INFORMATION_CLASS information_class, PVOID information,
                        SIZE_T length) noexcept
{
    const bool any_heap = information_class == HeapEnableTerminationOnCorruption && heap == nullptr;
    if (heap != process_heap_handle && !any_heap) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    switch (information_class) {
    case HeapEnableTerminationOnCorruption:
        return 1;
    case HeapCompatibilityInformation: {
        ULONG value = 0;
        if (information != nullptr && length >= sizeof(ULONG))
            std::memcpy(&value, information, sizeof(ULONG));
        if (value == low_fragmentation_heap)
            return 1;
        break;
    }
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
}
