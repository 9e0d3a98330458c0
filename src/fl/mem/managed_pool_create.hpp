// Creation of managed pools with the pooling decision given, for the library and its tests.
#pragma once

#include <cstddef>
#include <memory>

#include "fl/mem/managed_pool.hpp"

namespace foundation { namespace core { namespace mem { namespace detail {

// As create_managed_pool, with the memory manager's `pooling` feature given as `pooling` (the
// manager is not built). Throws std::bad_alloc.
std::unique_ptr<managed_pool> create_managed_pool(bool pooling, std::size_t chunk_size, std::size_t count);

}}}} // namespace foundation::core::mem::detail
