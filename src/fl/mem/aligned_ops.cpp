// The header back-end of the release configuration.
#include "fl/mem/aligned_blocks.hpp"

namespace foundation { namespace core { namespace mem {

void aligned_ops::check(const void* p) const
{
    if (p == nullptr)
        return;
    // A block of this heap passes on its recorded alignment alone; anything else gets the full check.
    if (is_header_readable(p) && read_header(p).alignment == alignment_)
        return;
    check_passed_pointer("vector_check", p, alignment_, 0);
}

void* aligned_ops::malloc(std::size_t size)
{
    return aligned_malloc(alignment_, size);
}

void* aligned_ops::calloc(std::size_t count, std::size_t size)
{
    return aligned_calloc(alignment_, count, size);
}

void* aligned_ops::realloc(void* p, std::size_t size)
{
    if (p == nullptr)
        return aligned_malloc(alignment_, size);
    return aligned_realloc(alignment_, p, size);
}

void aligned_ops::free(void* p)
{
    if (p != nullptr)
        aligned_release(p);
}

}}} // namespace foundation::core::mem
