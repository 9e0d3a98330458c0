/*
 * Chooses between pooled_pool and heap_pool for a new managed pool: the public function takes the
 * decision from the manager's pooling feature, and the detail function builds the pool.
 */
#include "fl/mem/managed_pool.hpp"

#include "fl/mem/manager.hpp"
#include "heap_pool.hpp"
#include "managed_pool_create.hpp"
#include "pooled_pool.hpp"

namespace foundation { namespace core { namespace mem {

managed_pool::managed_pool()  = default;
managed_pool::~managed_pool() = default;

namespace detail {

std::unique_ptr<managed_pool> create_managed_pool(bool pooling, std::size_t chunk_size, std::size_t count)
{
    namespace pools = name_this_to_work_around_gdb_bug;
    if (pooling)
        return std::make_unique<pools::pooled_pool>(chunk_size, count);
    // heap_pool takes no count, so `count` has no effect when pooling is off.
    return std::make_unique<pools::heap_pool>(chunk_size);
}

} // namespace detail

std::unique_ptr<managed_pool> create_managed_pool(std::size_t chunk_size, std::size_t count)
{
    return detail::create_managed_pool(manager::get_feature(manager::feature::pooling), chunk_size, count);
}

}}} // namespace foundation::core::mem
