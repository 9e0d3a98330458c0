// Facts about the machine that size a client's parallel work: core counts, the processors
// available to this process and the maximum processor clock.
#pragma once

#include <cstdint>
#include <new>

#include "fl/export.hpp"

namespace foundation { namespace core { namespace system {

namespace detail {
struct cpu_info_access;
}

// Cached processor details, recomputed (and logged at info level through the channel
// "foundation::core::system::CpuInfo") by refresh. Every count is 0 and `valid` false before the
// first refresh. One object must not be refreshed from two threads at once, nor read while it
// is refreshed; distinct objects are independent.
class CpuInfo {
public:
    struct Details {
        std::uint64_t frequency = 0; // maximum processor clock in Hz, 0 when unknown
        std::uint64_t pCores    = 0; // physical cores
        std::uint64_t lCores    = 0; // logical processors
        std::uint64_t aCores    = 0; // processors in this process's affinity mask
        bool hyperthreaded      = false;
        bool frequencyAvailable = false;
        bool valid              = false; // the last refresh succeeded
    };

    // Recomputes the details. On failure logs the exception at event level and rethrows it
    // (detail::AnonymousInternalException<boost::system::system_error> for a failed system query,
    // std::bad_alloc), leaving the previous values with `valid` false. A machine without any source
    // of the maximum clock is no failure: `frequencyAvailable` is false and `frequency` 0; any other
    // failure of the clock query fails the refresh.
    FL_CORE_API void refresh();
    // As refresh(), but never throws: on failure every core count is
    // std::thread::hardware_concurrency(), the flags are false, the frequency is 0, `valid` is false,
    // and an error record is logged.
    FL_CORE_API void refresh(const std::nothrow_t&) noexcept;

    std::uint64_t frequency() const { return details.frequency; }
    std::uint64_t pCores() const { return details.pCores; }
    std::uint64_t lCores() const { return details.lCores; }
    std::uint64_t aCores() const { return details.aCores; }
    bool hyperthreaded() const { return details.hyperthreaded; }
    bool frequencyAvailable() const { return details.frequencyAvailable; }
    bool valid() const { return details.valid; }

private:
    friend struct detail::cpu_info_access;
    friend bool operator==(const CpuInfo& left, const CpuInfo& right);

    Details details;
};

// Equal when frequency, available, logical and physical counts and the hyperthreading flag are;
// `frequencyAvailable` and `valid` are not compared.
FL_CORE_API bool operator==(const CpuInfo& left, const CpuInfo& right);
FL_CORE_API bool operator!=(const CpuInfo& left, const CpuInfo& right);

// The smaller of the available count and the logical (or physical) count, as the details stand,
// and at least 1.
FL_CORE_API std::uint64_t getAvailableConcurrency(const CpuInfo& info, bool useLogicalCores);

// The maximum processor clock in Hz. Throws
// detail::AnonymousInternalException<boost::system::system_error> when no clock can be read.
FL_CORE_API std::uint64_t getMaximumProcessorFrequency();

// False when no source of the maximum clock exists on this machine, true otherwise (also when a
// source exists but reading it fails now). Never throws.
FL_CORE_API bool isMaximumProcessorFrequencySupported();

}}} // namespace foundation::core::system
