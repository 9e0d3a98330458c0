// The memory manager's statics and interface parts.
#include "fl/mem/manager.hpp"

#include "fl/mem/manager_impl.hpp"

namespace foundation { namespace core { namespace mem {

manager::feature::feature()  = default;
manager::feature::~feature() = default;
manager::manager()           = default;
manager::~manager()          = default;

// The first call builds the manager, so this function and the static ones below can throw
// std::bad_alloc.
manager& manager::instance()
{
    return detail::manager_instance();
}

const manager::feature& manager::get_feature(enum feature::type type)
{
    return instance().get_feature_impl(type);
}

// The implementation returns a reference to its own vector; returning by value here gives the
// caller a copy.
std::vector<enum manager::feature::type> manager::get_feature_types()
{
    return instance().get_feature_types_impl();
}

void manager::write_startup_log(std::ostream& os)
{
    instance().write_startup_log_impl(os);
}

}}} // namespace foundation::core::mem
