#include "fl/system/cpu_info.hpp"

#include <algorithm>
#include <memory>
#include <thread>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/numeric/conversion/cast.hpp>
#include <boost/system/system_error.hpp>

#include "fl/except/anonymous_internal_exception.hpp"
#include "fl/except/system_error.hpp"
#include "fl/log/diagnostic_logger.hpp"
#include "fl/system/cpu_info_queries.hpp"

namespace foundation { namespace core { namespace system {

namespace {

using log::logging_event_types;

// Built while the library loads; construction never throws (a logger that cannot register stays
// silent).
log::diagnostic_logger cpuInfoLogger("foundation::core::system::CpuInfo");

// Throws the system error of the calling thread's last error, never one of code 0.
[[noreturn]] void throw_query_error(const char* function)
{
    if (GetLastError() == ERROR_SUCCESS)
        SetLastError(ERROR_NOT_SUPPORTED);
    except::detail::throw_last_system_error(function);
}

using system_failure = except::detail::AnonymousInternalException<boost::system::system_error>;

// A failed clock query that says no source of the clock exists on this machine.
bool no_clock_source(const system_failure& e) noexcept
{
    return e.code().value() == static_cast<int>(ERROR_NOT_SUPPORTED);
}

bool frequency_supported(const detail::system_queries& queries) noexcept
{
    try {
        return windows::getMaximumProcessorFrequencyImpl(queries) != 0;
    } catch (const system_failure& e) {
        return !no_clock_source(e);
    } catch (...) {
        return true; // a source exists; reading it failed
    }
}

} // namespace

namespace detail {

const system_queries& platform_queries() noexcept
{
    static constexpr system_queries queries{&GetLogicalProcessorInformationEx, &GetProcessAffinityMask,
                                            &GetSystemInfo, &CallNtPowerInformation};
    return queries;
}

void cpu_info_access::refresh(CpuInfo& info, const system_queries& queries)
{
    CpuInfo::Details& details = info.details;
    details.valid             = false;
    // The queries below share one reading of the processor files.
    const zrpal::processor_snapshot snapshot;
    try {
        CpuInfo::Details local;
        const auto cores    = windows::computeNumberOfCores(queries);
        local.aCores        = windows::computeAvailableCores(queries);
        local.pCores        = cores.first;
        local.lCores        = cores.second;
        local.hyperthreaded = local.lCores != local.pCores;
        // One query answers both: a machine without any source of the clock has no frequency;
        // every other failure of the query fails the refresh.
        try {
            local.frequency = windows::getMaximumProcessorFrequencyImpl(queries);
        } catch (const system_failure& e) {
            if (!no_clock_source(e))
                throw;
            local.frequency = 0;
        }
        local.frequencyAvailable = local.frequency != 0;
        if (is_enabled(cpuInfoLogger, logging_event_types::info)) {
            BOOST_LOG_SEV(cpuInfoLogger, logging_event_types::info)
                << " details.pCores=" << local.pCores << " details.lCores=" << local.lCores
                << " details.aCores=" << local.aCores << " details.hyperthreaded=" << std::boolalpha
                << local.hyperthreaded << " details.frequencyAvailable=" << local.frequencyAvailable
                << " details.frequency=" << local.frequency;
        }
        details.pCores             = local.pCores;
        details.lCores             = local.lCores;
        details.aCores             = local.aCores;
        details.hyperthreaded      = local.hyperthreaded;
        details.frequencyAvailable = local.frequencyAvailable;
        details.frequency          = local.frequency;
        details.valid              = true;
    } catch (...) {
        if (is_enabled(cpuInfoLogger, logging_event_types::event)) {
            BOOST_LOG_SEV(cpuInfoLogger, logging_event_types::event)
                << "Exception caught: " << boost::current_exception_diagnostic_information(true);
        }
        throw;
    }
}

void cpu_info_access::refresh(CpuInfo& info, const system_queries& queries, const std::nothrow_t&) noexcept
{
    try {
        refresh(info, queries);
        return;
    } catch (...) {
    }
    CpuInfo::Details& details = info.details;
    const unsigned fallback   = std::thread::hardware_concurrency();
    details.pCores = details.lCores = details.aCores = fallback;
    details.hyperthreaded = details.frequencyAvailable = false;
    details.frequency                                  = 0;
    details.valid                                      = false;
    try {
        if (is_enabled(cpuInfoLogger, logging_event_types::error)) {
            BOOST_LOG_SEV(cpuInfoLogger, logging_event_types::error)
                << "CPU details invariants are broken; assuming fallback values";
        }
    } catch (...) {
        // Logging never breaks the non-throwing refresh.
    }
}

} // namespace detail

namespace windows {

std::pair<std::uint64_t, std::uint64_t> computeNumberOfCores(const detail::system_queries& queries)
{
    static const char name[] = "foundation::core::system::windows::computeNumberOfCores";
    std::unique_ptr<unsigned char[]> buffer;
    DWORD length = 0;
    while (!queries.logical_processor_information(
        RelationAll, reinterpret_cast<PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX>(buffer.get()), &length)) {
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            throw_query_error(name);
        buffer.reset(new unsigned char[length]);
    }
    std::uint64_t physical = 0;
    std::uint64_t logical  = 0;
    for (DWORD offset = 0; offset < length;) {
        const auto* record =
            reinterpret_cast<const SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.get() + offset);
        if (record->Size == 0)
            break; // a record that does not advance would never end the walk
        if (record->Relationship == RelationProcessorCore)
            ++physical;
        else if (record->Relationship == RelationGroup)
            for (WORD g = 0; g < record->Group.ActiveGroupCount; ++g)
                logical += record->Group.GroupInfo[g].ActiveProcessorCount;
        offset += record->Size;
    }
    return {physical, logical};
}

std::uint64_t computeAvailableCores(const detail::system_queries& queries)
{
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask  = 0;
    if (!queries.process_affinity_mask(GetCurrentProcess(), &process_mask, &system_mask))
        throw_query_error("foundation::core::system::windows::computeAvailableCores");
    return static_cast<std::uint64_t>(__builtin_popcountll(process_mask));
}

std::uint64_t getMaximumProcessorFrequencyImpl(const detail::system_queries& queries)
{
    SYSTEM_INFO info;
    queries.system_info(&info);
    const DWORD n = info.dwNumberOfProcessors;
    const std::shared_ptr<PROCESSOR_POWER_INFORMATION> records(
        new PROCESSOR_POWER_INFORMATION[n], std::default_delete<PROCESSOR_POWER_INFORMATION[]>());
    if (queries.power_information(ProcessorInformation, nullptr, 0, records.get(),
                                  static_cast<ULONG>(n * sizeof(PROCESSOR_POWER_INFORMATION))) !=
        STATUS_SUCCESS)
        throw_query_error("foundation::core::system::windows::getMaximumProcessorFrequencyImpl");
    return boost::numeric_cast<std::uint64_t>(records.get()[0].MaxMhz * 1000000.0);
}

} // namespace windows

void CpuInfo::refresh()
{
    detail::cpu_info_access::refresh(*this, detail::platform_queries());
}

void CpuInfo::refresh(const std::nothrow_t& nothrow) noexcept
{
    detail::cpu_info_access::refresh(*this, detail::platform_queries(), nothrow);
}

bool operator==(const CpuInfo& left, const CpuInfo& right)
{
    if (&left == &right)
        return true;
    const CpuInfo::Details& a = left.details;
    const CpuInfo::Details& b = right.details;
    return a.frequency == b.frequency && a.aCores == b.aCores && a.lCores == b.lCores &&
           a.pCores == b.pCores && a.hyperthreaded == b.hyperthreaded;
}

bool operator!=(const CpuInfo& left, const CpuInfo& right)
{
    return !(left == right);
}

std::uint64_t getAvailableConcurrency(const CpuInfo& info, bool useLogicalCores)
{
    const std::uint64_t cores = useLogicalCores ? info.lCores() : info.pCores();
    return std::max<std::uint64_t>(1, std::min(info.aCores(), cores));
}

std::uint64_t getMaximumProcessorFrequency()
{
    return windows::getMaximumProcessorFrequencyImpl();
}

bool isMaximumProcessorFrequencySupported()
{
    return frequency_supported(detail::platform_queries());
}

}}} // namespace foundation::core::system
