// Creation of the process's aligned heap, for the memory manager.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>

namespace zrpal {
struct mimalloc_heap;
}

namespace foundation { namespace core { namespace mem {

// The alignment that a value of ZR_ALIGNED_HEAP_ALIGNMENT asks for: an unsigned decimal number after
// an optional "-" (which negates it modulo 2^64) or "+", digits only, when it is a legal alignment;
// 32 for null (unset), "dlmalloc", an empty value, any other character, an overflow and any number
// that is not a legal alignment. Never allocates; never throws.
std::uint64_t read_alignment_setting(const char* value) noexcept;

// Whether a value of ZR_ALIGNED_HEAP_ALIGNMENT selects the back-end served by mimalloc: exactly
// "dlmalloc".
bool selects_dlmalloc(const char* value) noexcept;

namespace detail {

// Creates the heap from ZR_ALIGNED_HEAP_ALIGNMENT and publishes it as aligned_heap::instance; the
// result owns it (destroying the last copy destroys the heap). `checking`: the back-end that checks
// every pointer, at the alignment the variable asks for. Otherwise "dlmalloc" gives the back-end
// served by mimalloc, or, when mimalloc cannot be loaded, the header back-end at 32; alignment 16 the
// runtime heap as it is; any other alignment the header back-end. Ends the process (through
// terminate) when a heap is live already. Throws std::bad_alloc. Called once, by the memory manager.
boost::shared_ptr<void> aligned_heap_create(bool checking);

// As above, with the variable's value (null: unset) and the loaded mimalloc (null: not loadable)
// given.
boost::shared_ptr<void> aligned_heap_create(bool checking, const char* setting,
                                            const zrpal::mimalloc_heap* mimalloc);

} // namespace detail

}}} // namespace foundation::core::mem
