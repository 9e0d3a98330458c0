// The machine's physical memory and the figures derived from it, with the seams through which
// tests give their own figures.
#pragma once

#include <cstdint>
#include <utility>

#include "zrpal/windows.hpp"

namespace foundation { namespace core { namespace mem {

namespace detail {

// The pressure in percent for `total` and `available` bytes, as get_memory_pressure() reports it:
// from 4 to 100, available memory above the total counting as the total and no total memory at
// all as full pressure. Never throws.
int memory_pressure(std::uint64_t total, std::uint64_t available) noexcept;

// The bytes that can be allocated out of `available` before the pressure over `total` reaches
// `percent`, as get_max_advised_allocation() reports it. Never throws.
std::uint64_t max_advised_allocation(int percent, std::uint64_t total, std::uint64_t available) noexcept;

using memory_status_query = BOOL (*)(LPMEMORYSTATUSEX) noexcept;

} // namespace detail

namespace windows {

// (total, available) physical memory in bytes, from `query` given a record of dwLength 64. Throws
// except::detail::AnonymousInternalException<boost::system::system_error> of the last error with
// the text "foundation::core::mem::windows::get_physical_memory" when `query` fails.
std::pair<std::uint64_t, std::uint64_t>
get_physical_memory(detail::memory_status_query query = &GlobalMemoryStatusEx);

} // namespace windows

}}} // namespace foundation::core::mem
