#include "fl/log/thread_values.hpp"

#include <memory>

#include <boost/log/attributes/attribute_value_impl.hpp>
#include <boost/log/attributes/current_thread_id.hpp>
#include <boost/thread/tss.hpp>

namespace foundation { namespace core { namespace log { namespace internal {

namespace {

// A thread's kept values. The thread-local pointer gives them to the thread at no cost; the
// thread-specific pointer owns them, frees them when the thread ends and keeps them reachable
// until then.
struct kept_values {
    boost::log::attribute_value depths[kept_depths];
    boost::log::attribute_value thread_id;
};

thread_local kept_values* this_thread_values = nullptr;

void release_kept_values(kept_values* values)
{
    if (this_thread_values == values)
        this_thread_values = nullptr;
    delete values;
}

// Made at load, never destroyed: records may be written during exit. Null until then.
boost::thread_specific_ptr<kept_values>* const kept_values_owner =
    new boost::thread_specific_ptr<kept_values>(&release_kept_values);

// The calling thread's values, made on its first call; null before the owner is made.
kept_values* thread_values()
{
    if (this_thread_values != nullptr || kept_values_owner == nullptr)
        return this_thread_values;
    std::unique_ptr<kept_values> made(new kept_values);
    kept_values_owner->reset(made.get());
    return this_thread_values = made.release();
}

template <class Make>
boost::log::attribute_value kept_or_made(boost::log::attribute_value* kept, Make make)
{
    if (kept == nullptr)
        return make();
    if (!*kept)
        *kept = make();
    return *kept;
}

using thread_id = boost::log::attributes::current_thread_id::value_type;

class thread_id_impl : public boost::log::attribute::impl {
public:
    boost::log::attribute_value get_value() override
    {
        kept_values* const values = thread_values();
        return kept_or_made(values ? &values->thread_id : nullptr, [] {
            return boost::log::attributes::make_attribute_value(boost::log::aux::this_thread::get_id());
        });
    }
};

} // namespace

boost::log::attribute_value depth_value(std::int64_t depth)
{
    kept_values* const values = depth >= 0 && depth < kept_depths ? thread_values() : nullptr;
    return kept_or_made(values ? &values->depths[depth] : nullptr,
                        [depth] { return boost::log::attributes::make_attribute_value(depth); });
}

thread_id_attribute::thread_id_attribute() : boost::log::attribute(new thread_id_impl) {}

}}}} // namespace foundation::core::log::internal
