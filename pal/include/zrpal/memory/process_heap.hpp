// The process heap: the C library's allocator behind a heap handle.
//
// There is one heap, the C library's malloc arena set; GetProcessHeap() names it with a
// pseudo-handle that never names a descriptor, and no other heap handle exists. HeapAlloc and
// HeapFree serve layer records whose memory the caller owns (attribute lists, for instance).
#pragma once

#include <cstdint>

#include "zrpal/base/types.hpp"

// HeapAlloc: the block is zero-filled.
constexpr DWORD HEAP_ZERO_MEMORY = 0x00000008;

// The handle of the process heap: a pseudo-handle (a negative value other than those of
// GetCurrentProcess and GetCurrentThread), the same on every call. Never fails, never allocates,
// takes no lock, async-signal-safe.
HANDLE GetProcessHeap() noexcept;

// A block of `bytes` bytes from the process heap (malloc; one byte for 0, so that the result is a
// block that HeapFree accepts), zero-filled with HEAP_ZERO_MEMORY. Reproduces HeapAlloc without
// HEAP_GENERATE_EXCEPTIONS: null when memory runs out (last error ERROR_NOT_ENOUGH_MEMORY) and, with
// ERROR_INVALID_HANDLE, when `heap` is not GetProcessHeap(). Other flags are ignored. Takes the C
// library's arena lock; not async-signal-safe.
LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) noexcept;

// Gives a block from HeapAlloc back (free). TRUE; a null block is accepted and does nothing;
// FALSE with ERROR_INVALID_HANDLE when `heap` is not GetProcessHeap(). Takes the C library's arena
// lock; not async-signal-safe.
BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID block) noexcept;

// The runtime library's heap (the one malloc serves) as a number: GetProcessHeap()'s value.
// Reproduces _get_heap_handle of the Windows C runtime. Never fails, never allocates, takes no lock,
// async-signal-safe.
std::intptr_t _get_heap_handle() noexcept;

// What HeapQueryInformation and HeapSetInformation read or change.
enum HEAP_INFORMATION_CLASS {
    HeapCompatibilityInformation      = 0, // a ULONG: 2 is the low-fragmentation heap
    HeapEnableTerminationOnCorruption = 1  // no data
};

// The heap's kind for HeapCompatibilityInformation: always 2, the low-fragmentation form, which is
// how glibc's arenas behave (size-class bins, per-thread caches). Reproduces HeapQueryInformation
// for that class: TRUE with the ULONG stored at `information` and, when `return_length` is not null,
// its size there. FALSE with ERROR_INVALID_HANDLE when `heap` is not GetProcessHeap(); with
// ERROR_INSUFFICIENT_BUFFER (and the needed size at `return_length`) when `length` is below 4 or
// `information` is null; with ERROR_INVALID_PARAMETER for any other class. Never allocates, takes no
// lock, async-signal-safe.
BOOL HeapQueryInformation(HANDLE heap, HEAP_INFORMATION_CLASS information_class, PVOID information,
                          SIZE_T length, SIZE_T* return_length) noexcept;

// Neither setting has a knob on Linux, and both succeed without effect: the heap is of the
// low-fragmentation kind already, and glibc ends the process on the heap corruption it detects
// whatever is asked. TRUE for HeapCompatibilityInformation with a ULONG 2 (`length` at least 4),
// and for HeapEnableTerminationOnCorruption (any data, a null `heap` too, which Windows allows for
// this class). FALSE with ERROR_INVALID_HANDLE for a heap other than GetProcessHeap(), else with
// ERROR_INVALID_PARAMETER (another compatibility value, a short or null buffer, another class).
// Never allocates, takes no lock, async-signal-safe.
BOOL HeapSetInformation(HANDLE heap, HEAP_INFORMATION_CLASS information_class, PVOID information,
                        SIZE_T length) noexcept;
