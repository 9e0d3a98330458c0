// Queries of the process's address space.
#pragma once

#include "zrpal/base/types.hpp"

struct MEMORY_BASIC_INFORMATION {
    PVOID BaseAddress;
    PVOID AllocationBase;
    DWORD AllocationProtect;
    WORD PartitionId;
    SIZE_T RegionSize;
    DWORD State;
    DWORD Protect;
    DWORD Type;
};
using PMEMORY_BASIC_INFORMATION = MEMORY_BASIC_INFORMATION*;
static_assert(sizeof(MEMORY_BASIC_INFORMATION) == 48, "the x64 layout takes 48 bytes");

constexpr DWORD MEM_COMMIT  = 0x1000;
constexpr DWORD MEM_RESERVE = 0x2000;
constexpr DWORD MEM_FREE    = 0x10000;
constexpr DWORD MEM_PRIVATE = 0x20000;
constexpr DWORD MEM_MAPPED  = 0x40000;
constexpr DWORD MEM_IMAGE   = 0x1000000;

constexpr DWORD PAGE_NOACCESS          = 0x01;
constexpr DWORD PAGE_READONLY          = 0x02;
constexpr DWORD PAGE_READWRITE         = 0x04;
constexpr DWORD PAGE_EXECUTE           = 0x10;
constexpr DWORD PAGE_EXECUTE_READ      = 0x20;
constexpr DWORD PAGE_EXECUTE_READWRITE = 0x40;

// Describes the region of pages that holds `address`, written into `*info` (`length` must be at least
// 48): BaseAddress is the page of `address`; RegionSize runs to the end of the mapping (or of the
// module segment) that holds it. Within a loaded module's image, AllocationBase is the module's base
// address (its HMODULE) and Type MEM_IMAGE; within another mapping, AllocationBase is the start of
// that mapping as the kernel lists it (adjacent anonymous mappings of the same protection are one),
// Type MEM_PRIVATE or MEM_MAPPED (file-backed). Accessible pages are MEM_COMMIT with the PAGE_*
// protection of their mapping; PROT_NONE pages are MEM_RESERVE (Linux does not tell committed from
// reserved pages beyond that); an address outside every mapping is MEM_FREE with a null
// AllocationBase. Returns the number of bytes written (48), or 0 with last error
// ERROR_INVALID_PARAMETER for an address above the user address space, a null `info` or a short
// `length`.
// Reads /proc/self/maps into a buffer on the stack (except within module images, which the module
// list answers); allocates only when the module list is rebuilt; takes the module-list lock.
SIZE_T VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION info, SIZE_T length) noexcept;
