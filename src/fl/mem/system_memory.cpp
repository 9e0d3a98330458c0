/*
 * Turns the system's total and available physical memory into a pressure figure and an advised
 * allocation, and maps addresses to their pages. Both figures rest on one curve, 100 * exp(-3 *
 * available / total), which one function evaluates and the other inverts, so the two must change
 * together. The public functions query the system afresh on each call and let a failed query
 * throw.
 */
#include "fl/mem/system_memory.hpp"

#include <cmath>
#include <cstdint>

#include "fl/except/system_error.hpp"
#include "fl/mem/physical_memory.hpp"

namespace foundation { namespace core { namespace mem {

namespace {

// Minus the page size: the bits of an address that name its page. Set while the library loads.
std::uint64_t page_mask = 0;

// Negating a power of two leaves the high bits set: 4096 gives 0xFFFFFFFFFFFFF000. Until this
// constructor runs the mask is 0 and get_page gives null.
struct page_mask_setter {
    page_mask_setter() noexcept { page_mask = -static_cast<std::uint64_t>(zrpal::page_size()); }
} const set_page_mask;

// 2^64: no byte count reaches it.
constexpr double byte_count_limit = 18446744073709551616.0;

} // namespace

namespace detail {

int memory_pressure(std::uint64_t total, std::uint64_t available) noexcept
{
    if (total == 0)
        return 100;
    double exponent = (static_cast<double>(available) * -3.0) / static_cast<double>(total);
    if (exponent < -3.0) // more available than the total
        exponent = -3.0;
    // The cast truncates: half the memory available gives 22 (from 22.3), all of it 4 (from 4.98).
    return static_cast<int>(std::exp(exponent) * 100.0);
}

std::uint64_t max_advised_allocation(int percent, std::uint64_t total, std::uint64_t available) noexcept
{
    // The available bytes at which the pressure equals `percent`: for 50 percent of 1000 bytes,
    // 231, so 600 available bytes leave 369 to allocate.
    const double bound =
        std::trunc((std::log(static_cast<double>(percent) / 100.0) / -3.0) * static_cast<double>(total));
    // Negative (above 100 percent), undefined (below 0) or infinite (0 percent): nothing is advised.
    if (!(bound >= 0.0) || bound >= byte_count_limit)
        return 0;
    const auto at_pressure = static_cast<std::uint64_t>(bound);
    return available > at_pressure ? available - at_pressure : 0;
}

} // namespace detail

namespace windows {

std::pair<std::uint64_t, std::uint64_t> get_physical_memory(detail::memory_status_query query)
{
    MEMORYSTATUSEX status{};
    // GlobalMemoryStatusEx fails unless the record's length is set beforehand.
    status.dwLength = sizeof(MEMORYSTATUSEX);
    if (!query(&status))
        except::detail::throw_last_system_error("foundation::core::mem::windows::get_physical_memory");
    return {status.ullTotalPhys, status.ullAvailPhys};
}

} // namespace windows

const void* get_page(const void* p)
{
    return reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(p) & page_mask);
}

std::uint64_t get_page_size()
{
    return zrpal::page_size();
}

std::uint64_t get_total_random_access_memory()
{
    return windows::get_physical_memory().first;
}

int get_memory_pressure()
{
    const auto memory = windows::get_physical_memory();
    return detail::memory_pressure(memory.first, memory.second);
}

std::uint64_t get_max_advised_allocation(int percent)
{
    const auto memory = windows::get_physical_memory();
    return detail::max_advised_allocation(percent, memory.first, memory.second);
}

}}} // namespace foundation::core::mem
