#include "zrpal/memory/memory_status.hpp"

#include <cstdint>

#include "process/proc_file.hpp"
#include "zrpal/base/last_error.hpp"
#include "zrpal/memory/page_size.hpp"

namespace zrpal {

namespace {

// The meminfo lines read, in kB.
enum meminfo_field { mem_total, mem_available, swap_total, swap_free, field_count };
constexpr const char* meminfo_names[field_count] = {"MemTotal", "MemAvailable", "SwapTotal", "SwapFree"};

struct meminfo_figures {
    std::uint64_t kib[field_count] = {};
    bool found[field_count]        = {};
    bool well_formed               = true;
    int remaining                  = field_count;
};

bool visit_meminfo(const char* line, std::size_t length, void* context) noexcept
{
    auto& figures = *static_cast<meminfo_figures*>(context);
    for (int i = 0; i < field_count; ++i) {
        bool ok = false;
        if (!figures.found[i] && detail::field_value(line, length, meminfo_names[i], &figures.kib[i], &ok)) {
            figures.found[i] = true;
            figures.well_formed &= ok;
            return --figures.remaining > 0;
        }
    }
    return true;
}

constexpr std::uint64_t kib_limit = UINT64_MAX / 1024;

} // namespace

BOOL global_memory_status(const char* proc_root, LPMEMORYSTATUSEX status) noexcept
{
    if (status == nullptr || status->dwLength != sizeof(MEMORYSTATUSEX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const detail::proc_path meminfo = detail::proc_path(proc_root).append("/meminfo");
    const detail::proc_path own     = detail::proc_path(proc_root).append("/self/status");
    if (!meminfo.ok() || !own.ok()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    meminfo_figures memory;
    detail::named_field mapped_kib;
    if (!detail::for_each_line(meminfo.c_str(), &visit_meminfo, &memory) ||
        !detail::read_field(own.c_str(), "VmSize", &mapped_kib))
        return FALSE;
    bool valid = memory.well_formed && (!mapped_kib.found || mapped_kib.well_formed) &&
                 memory.found[mem_total] && memory.found[mem_available];
    for (const std::uint64_t kib : memory.kib)
        valid &= kib <= kib_limit;
    const std::uint64_t total = memory.kib[mem_total], available = memory.kib[mem_available];
    valid &= total <= kib_limit - memory.kib[swap_total] && available <= kib_limit - memory.kib[swap_free];
    if (!valid) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    const std::uint64_t used = available < total ? total - available : 0;
    // Both below 2^54 kB: the product cannot overflow.
    status->dwMemoryLoad            = total == 0 ? 0 : static_cast<DWORD>(used * 100 / total);
    status->ullTotalPhys            = total * 1024;
    status->ullAvailPhys            = available * 1024;
    status->ullTotalPageFile        = (total + memory.kib[swap_total]) * 1024;
    status->ullAvailPageFile        = (available + memory.kib[swap_free]) * 1024;
    const std::uint64_t page        = page_size();
    status->ullTotalVirtual         = (std::uint64_t(1) << 47) - page;
    const std::uint64_t mapped      = mapped_kib.value <= kib_limit ? mapped_kib.value * 1024 : UINT64_MAX;
    status->ullAvailVirtual         = mapped < status->ullTotalVirtual ? status->ullTotalVirtual - mapped : 0;
    status->ullAvailExtendedVirtual = 0;
    return TRUE;
}

} // namespace zrpal

BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX status) noexcept
{
    return zrpal::global_memory_status("/proc", status);
}
