#include "fl/log/administrator_holder.hpp"

#include <boost/thread/once.hpp>

#include "fl/log/local_admin_core_impl_base.hpp"
#include "fl/log/windows/admin_impl.hpp"

namespace foundation { namespace core { namespace log {

namespace internal {

// Never cleared: the administrator is never destroyed (its domains keep it), and this keeps it
// reachable for leak checkers after the holder has let go of it at exit.
local::admin* immortal_administrator = nullptr;

namespace {

boost::once_flag administrator_once = BOOST_ONCE_INIT;

// Shuts the administrator down when the library's static objects are destroyed.
class admin_shutdown_guard {
public:
    explicit admin_shutdown_guard(boost::shared_ptr<local::admin> admin) : admin_(std::move(admin)) {}
    ~admin_shutdown_guard()
    {
        if (!admin_)
            return;
        try {
            static_cast<local::admin_core_impl_base&>(*admin_).shutdown();
        } catch (...) {
            // Nothing may leave a static destructor.
        }
    }
    admin_shutdown_guard(const admin_shutdown_guard&)            = delete;
    admin_shutdown_guard& operator=(const admin_shutdown_guard&) = delete;

private:
    boost::shared_ptr<local::admin> admin_;
};

void make_shutdown_guard()
{
    static admin_shutdown_guard guard(administrator_holder());
}

void create_administrator()
{
    admin_lifecycle& lifecycle = administrator_lifecycle();
    lifecycle.begin_creation();
    boost::shared_ptr<local::admin> created;
    try {
        created = windows::make_administrator();
    } catch (...) {
        lifecycle.fail_creation();
        return;
    }
    administrator_holder() = created;
    immortal_administrator = created.get();
    if (lifecycle.complete_creation())
        make_shutdown_guard();
}

} // namespace

void admin_lifecycle::begin_creation() noexcept
{
    state_.store(being_created, std::memory_order_release);
}

bool admin_lifecycle::complete_creation() noexcept
{
    std::int32_t expected = being_created;
    if (state_.compare_exchange_strong(expected, created, std::memory_order_acq_rel))
        return false;
    expected = being_created_pinned;
    return state_.compare_exchange_strong(expected, created_pinned, std::memory_order_acq_rel);
}

void admin_lifecycle::fail_creation() noexcept
{
    std::int32_t expected = being_created;
    if (!state_.compare_exchange_strong(expected, creation_failed, std::memory_order_acq_rel)) {
        expected = being_created_pinned;
        state_.compare_exchange_strong(expected, creation_failed, std::memory_order_acq_rel);
    }
}

bool admin_lifecycle::pin() noexcept
{
    std::int32_t expected = being_created;
    if (state_.compare_exchange_strong(expected, being_created_pinned, std::memory_order_acq_rel))
        return false;
    expected = created;
    return state_.compare_exchange_strong(expected, created_pinned, std::memory_order_acq_rel);
}

admin_lifecycle& administrator_lifecycle() noexcept
{
    static admin_lifecycle lifecycle;
    return lifecycle;
}

boost::shared_ptr<local::admin>& administrator_holder()
{
    // Never destroyed: loggers built at exit (in static destructors, or on threads that outlive
    // main) still find the administrator.
    static boost::shared_ptr<local::admin>* const holder = new boost::shared_ptr<local::admin>;
    return *holder;
}

void pin_administrator()
{
    if (administrator_lifecycle().pin())
        make_shutdown_guard();
}

} // namespace internal

admin_interface::admin_interface()  = default;
admin_interface::~admin_interface() = default;

namespace local {

admin::admin()  = default;
admin::~admin() = default;

boost::shared_ptr<admin> admin::get()
{
    boost::call_once(internal::administrator_once, &internal::create_administrator);
    return internal::administrator_holder();
}

} // namespace local

}}} // namespace foundation::core::log
