// The managed pool that takes every chunk from the heap on its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fl/mem/managed_pool.hpp"

namespace foundation { namespace core { namespace mem { namespace name_this_to_work_around_gdb_bug {

// Each chunk is an allocation of `operator new(chunk_size, std::nothrow)` (a size of 0 as well),
// given back with `operator delete`. Holds no memory of its own.
class heap_pool final : public managed_pool {
public:
    explicit heap_pool(std::size_t chunk_size) noexcept;

    // Null when memory runs out. Never throws.
    void* allocate() noexcept override;
    void deallocate(void* chunk) noexcept override;
    // False: there is nothing to give back.
    bool release() noexcept override;

private:
    std::uint64_t chunk_size_;
};

}}}} // namespace foundation::core::mem::name_this_to_work_around_gdb_bug
