// The system queries behind CpuInfo, and the seam through which tests replace them.
#pragma once

#include <cstdint>
#include <utility>

#include "fl/system/cpu_info.hpp"
#include "zrpal/windows.hpp"

namespace foundation { namespace core { namespace system {

namespace detail {

// The operating-system calls that CpuInfo makes.
struct system_queries {
    BOOL(*logical_processor_information)
    (LOGICAL_PROCESSOR_RELATIONSHIP, PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, DWORD*) noexcept;
    BOOL (*process_affinity_mask)(HANDLE, PDWORD_PTR, PDWORD_PTR) noexcept;
    void (*system_info)(LPSYSTEM_INFO) noexcept;
    NTSTATUS (*power_information)(POWER_INFORMATION_LEVEL, PVOID, ULONG, PVOID, ULONG) noexcept;
};

// The platform's own calls.
const system_queries& platform_queries() noexcept;

struct cpu_info_access {
    // CpuInfo::refresh over `queries`.
    static void refresh(CpuInfo& info, const system_queries& queries);
    // CpuInfo::refresh(std::nothrow) over `queries`.
    static void refresh(CpuInfo& info, const system_queries& queries, const std::nothrow_t&) noexcept;
    static CpuInfo::Details& details(CpuInfo& info) { return info.details; }
};

} // namespace detail

namespace windows {

// (physical cores, logical processors). Throws
// except::detail::AnonymousInternalException<boost::system::system_error>, std::bad_alloc.
std::pair<std::uint64_t, std::uint64_t>
computeNumberOfCores(const detail::system_queries& queries = detail::platform_queries());
// The number of processors in the process's affinity mask. Throws as computeNumberOfCores.
std::uint64_t computeAvailableCores(const detail::system_queries& queries = detail::platform_queries());
// The maximum processor clock in Hz. Throws as computeNumberOfCores.
std::uint64_t
getMaximumProcessorFrequencyImpl(const detail::system_queries& queries = detail::platform_queries());

} // namespace windows

}}} // namespace foundation::core::system
