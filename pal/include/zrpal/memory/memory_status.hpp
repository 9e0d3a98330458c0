// The machine's memory and the calling process's address space, in figures.
#pragma once

#include "zrpal/base/types.hpp"

using DWORDLONG = std::uint64_t;

struct MEMORYSTATUSEX {
    DWORD dwLength;
    DWORD dwMemoryLoad;
    DWORDLONG ullTotalPhys;
    DWORDLONG ullAvailPhys;
    DWORDLONG ullTotalPageFile;
    DWORDLONG ullAvailPageFile;
    DWORDLONG ullTotalVirtual;
    DWORDLONG ullAvailVirtual;
    DWORDLONG ullAvailExtendedVirtual;
};
using LPMEMORYSTATUSEX = MEMORYSTATUSEX*;
static_assert(sizeof(MEMORYSTATUSEX) == 64, "the x64 layout takes 64 bytes");

namespace zrpal {

// GlobalMemoryStatusEx over the proc file system mounted at `proc_root`, from <root>/meminfo and
// the VmSize line of <root>/self/status. `status->dwLength` must be 64. Fills:
//   ullTotalPhys       MemTotal
//   ullAvailPhys       MemAvailable (the kernel's estimate of what can be had without swapping,
//                      reclaimable cache included; MemFree leaves that out)
//   dwMemoryLoad       the percentage of physical memory in use, 0 to 100
//   ullTotalPageFile   MemTotal + SwapTotal, ullAvailPageFile MemAvailable + SwapFree (Linux
//                      overcommits and enforces no commit limit by default; these are what can be
//                      backed)
//   ullTotalVirtual    the user address space (2^47 bytes less a page); ullAvailVirtual that less
//                      VmSize
//   ullAvailExtendedVirtual 0
// Errors: FALSE with ERROR_INVALID_PARAMETER for a null `status` or a `dwLength` other than 64;
// the errno of a failing open or read; ERROR_INVALID_DATA when meminfo lacks MemTotal or
// MemAvailable (kernels before 3.14), holds a malformed figure, or one whose bytes overflow 64
// bits. Missing swap lines count as 0. On failure the record past dwLength is unspecified.
// Never allocates, takes no lock, async-signal-safe.
BOOL global_memory_status(const char* proc_root, LPMEMORYSTATUSEX status) noexcept;

} // namespace zrpal

// global_memory_status over "/proc".
BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX status) noexcept;
