// The memory a process uses.
#pragma once

#include "zrpal/base/types.hpp"

struct PROCESS_MEMORY_COUNTERS {
    DWORD cb;
    DWORD PageFaultCount;
    SIZE_T PeakWorkingSetSize;
    SIZE_T WorkingSetSize;
    SIZE_T QuotaPeakPagedPoolUsage;
    SIZE_T QuotaPagedPoolUsage;
    SIZE_T QuotaPeakNonPagedPoolUsage;
    SIZE_T QuotaNonPagedPoolUsage;
    SIZE_T PagefileUsage;
    SIZE_T PeakPagefileUsage;
};
using PPROCESS_MEMORY_COUNTERS = PROCESS_MEMORY_COUNTERS*;
static_assert(sizeof(PROCESS_MEMORY_COUNTERS) == 72, "the x64 layout takes 72 bytes");

namespace zrpal {

// The counters of process `pid` over the proc file system mounted at `proc_root`, from
// <root>/<pid>/statm and the VmHWM line of <root>/<pid>/status. Writes the first 72 bytes of
// `*counters` (`size` must be at least 72; larger records are allowed and keep their tail):
//   cb                  72
//   WorkingSetSize      resident pages (statm, second number) times the page size
//   PeakWorkingSetSize  VmHWM (kB), and never less than WorkingSetSize
//   PagefileUsage       data pages (statm, sixth number: private writable mappings and the stack,
//                       which track committed memory, touched or not) times the page size
//   PeakPagefileUsage   the same figure: Linux keeps no peak of it
//   the others          0: the page-fault count and the pool quotas are not reproduced
// A missing VmHWM line (a process that has exited) gives WorkingSetSize as the peak.
// Errors: FALSE with ERROR_INVALID_PARAMETER for a null `counters`, ERROR_INSUFFICIENT_BUFFER for
// a short `size`, the errno of a failing open or read (ERROR_FILE_NOT_FOUND: no such process),
// ERROR_INVALID_DATA for a statm that is not seven numbers or figures that overflow 64 bits; the
// record is then unspecified. Never allocates, takes no lock, async-signal-safe.
BOOL process_memory_counters(const char* proc_root, DWORD pid, PPROCESS_MEMORY_COUNTERS counters,
                             DWORD size) noexcept;

} // namespace zrpal

// process_memory_counters over "/proc" for the process that `process` names (see
// zrpal::process_id_of: GetCurrentProcess() or a process descriptor); a handle that names no
// process gives FALSE with ERROR_INVALID_HANDLE. Never allocates, takes no lock,
// async-signal-safe.
BOOL K32GetProcessMemoryInfo(HANDLE process, PPROCESS_MEMORY_COUNTERS counters, DWORD size) noexcept;
