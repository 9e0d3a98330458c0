#include "zrpal/process/process_memory.hpp"

#include <cstdint>
#include <cstring>

#include "process/proc_file.hpp"
#include "zrpal/base/last_error.hpp"
#include "zrpal/memory/page_size.hpp"
#include "zrpal/process/process_id.hpp"

namespace zrpal {

namespace {

struct statm_figures {
    std::uint64_t numbers[7] = {};
    bool well_formed         = false;
};

bool visit_statm(const char* line, std::size_t length, void* context) noexcept
{
    auto& figures       = *static_cast<statm_figures*>(context);
    figures.well_formed = detail::parse_numbers(line, length, figures.numbers, 7) == 7;
    return false;
}

// `count` times `unit` in `*bytes`, false when that overflows.
bool bytes_of(std::uint64_t count, std::uint64_t unit, std::uint64_t* bytes) noexcept
{
    if (unit != 0 && count > UINT64_MAX / unit)
        return false;
    *bytes = count * unit;
    return true;
}

} // namespace

BOOL process_memory_counters(const char* proc_root, DWORD pid, PPROCESS_MEMORY_COUNTERS counters,
                             DWORD size) noexcept
{
    if (counters == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (size < sizeof(PROCESS_MEMORY_COUNTERS)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    detail::proc_path statm(proc_root), status(proc_root);
    statm.append("/").append(pid).append("/statm");
    status.append("/").append(pid).append("/status");
    if (!statm.ok() || !status.ok()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    statm_figures figures;
    if (!detail::for_each_line(statm.c_str(), &visit_statm, &figures))
        return FALSE;
    detail::named_field peak;
    if (!detail::read_field(status.c_str(), "VmHWM", &peak))
        return FALSE;
    const std::uint64_t page  = page_size();
    std::uint64_t working_set = 0, data = 0, peak_bytes = 0;
    if (!figures.well_formed || (peak.found && !peak.well_formed) ||
        !bytes_of(figures.numbers[1], page, &working_set) || !bytes_of(figures.numbers[5], page, &data) ||
        !bytes_of(peak.value, 1024, &peak_bytes)) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    std::memset(counters, 0, sizeof(PROCESS_MEMORY_COUNTERS));
    counters->cb                 = sizeof(PROCESS_MEMORY_COUNTERS);
    counters->WorkingSetSize     = working_set;
    counters->PeakWorkingSetSize = peak_bytes > working_set ? peak_bytes : working_set;
    counters->PagefileUsage      = data;
    counters->PeakPagefileUsage  = data;
    return TRUE;
}

} // namespace zrpal

BOOL K32GetProcessMemoryInfo(HANDLE process, PPROCESS_MEMORY_COUNTERS counters, DWORD size) noexcept
{
    const DWORD pid = zrpal::process_id_of(process);
    if (pid == 0)
        return FALSE;
    return zrpal::process_memory_counters("/proc", pid, counters, size);
}
