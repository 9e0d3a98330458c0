// Pages, the machine's physical memory, how much of it is in use, and how much a client may still
// allocate before a given memory pressure.
#pragma once

#include <cstdint>

#include "fl/export.hpp"

namespace foundation { namespace core { namespace mem {

// The start of the page that holds `p` (an address inside the first page gives null). Never
// throws, never allocates.
FL_CORE_API const void* get_page(const void* p);

// The system's page size in bytes. Never throws, never allocates.
FL_CORE_API std::uint64_t get_page_size();

// The queries below read the machine's memory afresh on each call. When that fails they throw
// except::detail::AnonymousInternalException<boost::system::system_error> with the system error
// and the text "foundation::core::mem::windows::get_physical_memory" (std::bad_alloc when that
// cannot be built); they allocate nothing else. Any thread may call them.

// The machine's physical memory in bytes.
FL_CORE_API std::uint64_t get_total_random_access_memory();

// How much of the physical memory is taken, as 100 × e^(−3 × available ÷ total) truncated: 100
// when nothing is available, 4 when all of it is. Always from 4 to 100: available memory above
// the total counts as the total, and a machine that reports no memory at all gives 100.
FL_CORE_API int get_memory_pressure();

// How many bytes can still be allocated before get_memory_pressure() reaches `percent`: the
// available memory less the available memory at which that pressure is reached, or 0 when the
// pressure is already at or above it. `percent` of 0 or below gives 0; 100 gives the available
// memory; above 100 gives 0 on any machine with more than a few hundred bytes.
FL_CORE_API std::uint64_t get_max_advised_allocation(int percent);

}}} // namespace foundation::core::mem
