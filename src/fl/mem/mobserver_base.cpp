/*
 * Gives observers hooks that do nothing by default, and forwards stack requests and registrations
 * to the administrator published at the time of the call, doing nothing when there is none.
 */
#include "fl/mem/mobserver.hpp"

#include "fl/mem/mobserver_admin.hpp"
#include "fl/mem/mobserver_admin_helper.hpp"

namespace foundation { namespace core { namespace mem {

MObserverBase::MObserverBase() noexcept = default;
MObserverBase::~MObserverBase()         = default;

void MObserverBase::connect() {}
void MObserverBase::disconnect() {}
void MObserverBase::malloc_pre(const tevEventArgs&) {}
void MObserverBase::malloc_post(const tevEventArgs&) {}
void MObserverBase::calloc_pre(const tevEventArgs&) {}
void MObserverBase::calloc_post(const tevEventArgs&) {}
void MObserverBase::realloc_pre(const tevEventArgs&) {}
void MObserverBase::realloc_post(const tevEventArgs&) {}
void MObserverBase::free_pre(const tevEventArgs&) {}
void MObserverBase::free_post(const tevEventArgs&) {}

void MObserverBase::collect_stacks(const std::bitset<4>& kinds)
{
    // Counts for no particular observer, so it outlasts any observer's removal; the overload below
    // ties the request to the requester.
    if (MObserverAdmin* admin = detail::published_observer_admin())
        admin->collect_stacks(kinds);
}

void MObserverBase::collect_stacks(const std::bitset<4>& kinds, MObserverBase& requester)
{
    if (MObserverAdmin* admin = detail::published_observer_admin())
        admin->collect_stacks(kinds, requester);
}

void MObserverAdmin_helper::add(boost::shared_ptr<MObserverBase> observer)
{
    // Without an administrator the observer is not kept and its connect() is not called; remove()
    // likewise skips disconnect().
    if (MObserverAdmin* admin = detail::published_observer_admin())
        admin->add(std::move(observer));
}

void MObserverAdmin_helper::remove(boost::shared_ptr<MObserverBase> observer)
{
    if (MObserverAdmin* admin = detail::published_observer_admin())
        admin->remove(std::move(observer));
}

}}} // namespace foundation::core::mem
