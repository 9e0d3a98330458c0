// The header back-end that checks every pointer going in and coming out.
#include "fl/mem/aligned_blocks.hpp"

namespace foundation { namespace core { namespace mem {

void debug_ops::check(const void* p) const
{
    check_passed_pointer("vector_check", p, alignment_, 0);
}

void* debug_ops::malloc(std::size_t size)
{
    // A failed allocation reaches the check as a null p with the size asked for.
    void* const p = aligned_malloc(alignment_, size);
    check_returned_pointer("vector_malloc", p, alignment_, size);
    return p;
}

void* debug_ops::calloc(std::size_t count, std::size_t size)
{
    void* const p = aligned_calloc(alignment_, count, size);
    check_returned_pointer("vector_calloc", p, alignment_, count * size);
    return p;
}

void* debug_ops::realloc(void* p, std::size_t size)
{
    // The old pointer is checked before aligned_realloc runs, because afterwards its block may
    // have moved and no longer be there to check.
    check_passed_pointer("vector_realloc", p, alignment_, size);
    // A null p takes the plain allocation path, so aligned_realloc is called only with a block.
    void* const q = p == nullptr ? aligned_malloc(alignment_, size) : aligned_realloc(alignment_, p, size);
    check_returned_pointer("vector_realloc", q, alignment_, size);
    return q;
}

void debug_ops::free(void* p)
{
    // Null leaves first, so neither the check nor aligned_release sees it.
    if (p == nullptr)
        return;
    check_passed_pointer("vector_free", p, alignment_, 0);
    aligned_release(p);
}

}}} // namespace foundation::core::mem
