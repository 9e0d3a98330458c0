/*
 * Forwards each chunk request to the global operator new and each return to operator delete; no
 * list of chunks is kept, so release() reclaims nothing.
 */
#include "heap_pool.hpp"

#include <new>

namespace foundation { namespace core { namespace mem { namespace name_this_to_work_around_gdb_bug {

heap_pool::heap_pool(std::size_t chunk_size) noexcept : chunk_size_(chunk_size) {}

void* heap_pool::allocate() noexcept
{
    return ::operator new(chunk_size_, std::nothrow);
}

void heap_pool::deallocate(void* chunk) noexcept
{
    ::operator delete(chunk);
}

bool heap_pool::release() noexcept
{
    return false;
}

}}}} // namespace foundation::core::mem::name_this_to_work_around_gdb_bug
