// The back-end served by a private instance of mimalloc, at 32 bytes.
#include "fl/diag/terminate.hpp"
#include "fl/mem/aligned_heap_backends.hpp"
#include "zrpal/windows.hpp"

namespace foundation { namespace core { namespace mem {

dlmalloc_ops::dlmalloc_ops(const zrpal::mimalloc_heap& functions)
    : aligned_heap_base(fixed_alignment), functions_(functions)
{
}

// mimalloc's release build does not check the pointers it is given back: one it did not serve would
// corrupt its heap or crash it, so such a pointer ends the process here.
void dlmalloc_ops::guard(const void* p) const
{
    if (p != nullptr && !functions_.owns(p))
        diag::terminate("dlmalloc error", "fl/mem/dlmalloc_ops", __LINE__, __PRETTY_FUNCTION__);
}

void dlmalloc_ops::check(const void* p) const
{
    check_modulo(p, alignment_);
    guard(p);
}

void* dlmalloc_ops::malloc(std::size_t size)
{
    return functions_.malloc_aligned(size, fixed_alignment);
}

void* dlmalloc_ops::calloc(std::size_t count, std::size_t size)
{
    return functions_.calloc_aligned(count, size, fixed_alignment);
}

void* dlmalloc_ops::realloc(void* p, std::size_t size)
{
    guard(p);
    return functions_.realloc_aligned(p, size, fixed_alignment);
}

void dlmalloc_ops::free(void* p)
{
    guard(p);
    functions_.free(p);
}

}}} // namespace foundation::core::mem
