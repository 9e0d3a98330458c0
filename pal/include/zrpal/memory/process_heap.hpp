// The process heap: the C library's allocator behind a heap handle.
//
// There is one heap, the C library's malloc arena set; GetProcessHeap() names it with a
// pseudo-handle that never names a descriptor, and no other heap handle exists. HeapAlloc and
// HeapFree serve layer records whose memory the caller owns (attribute lists, for instance).
#pragma once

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
