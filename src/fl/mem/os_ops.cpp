// The runtime heap as it is, for an alignment of 16, its own.
#include <cstdlib>

#include "fl/mem/aligned_heap_backends.hpp"

namespace foundation { namespace core { namespace mem {

void os_ops::check(const void* p) const
{
    check_modulo(p, alignment_);
}

void* os_ops::malloc(std::size_t size)
{
    return std::malloc(size);
}

void* os_ops::calloc(std::size_t count, std::size_t size)
{
    return std::calloc(count, size);
}

void* os_ops::realloc(void* p, std::size_t size)
{
    // The runtime frees the block and gives null for a size 0, which a caller takes for a failure
    // that left the block valid: a size 0 gets a block of its own like every other size.
    return std::realloc(p, size != 0 ? size : 1);
}

void os_ops::free(void* p)
{
    std::free(p);
}

}}} // namespace foundation::core::mem
