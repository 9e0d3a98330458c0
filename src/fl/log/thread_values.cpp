/*
 * Supplies the depth, thread identifier and local time values of log records, keeping per thread
 * what would otherwise be made again for each record. Depths and identifiers go through
 * thread_values(), which finds or creates the thread's store, and kept_or_made(), which fills a
 * slot on first use. The clock keeps the last second converted and its offset, so localtime runs
 * at most once for consecutive records of the same second. The caches belong to single threads, so
 * they need no lock.
 */
#include "fl/log/thread_values.hpp"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <limits>
#include <memory>

#include <boost/date_time/c_time.hpp>
#include <boost/date_time/posix_time/conversion.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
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
    // Cleared before the delete, so that a record written later while the thread ends gets a new
    // store instead of reading freed memory.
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
    // The owner takes the pointer before the unique_ptr gives it up, so the store is not leaked if
    // reset() throws while registering it.
    kept_values_owner->reset(made.get());
    return this_thread_values = made.release();
}

// A null slot means the value cannot be kept and is made for this call alone. An empty slot is
// filled once; the copies returned afterwards share that one value without a new allocation.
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

// The calling thread's last second of universal time and the local time's offset from it then.
thread_local std::int64_t converted_second = std::numeric_limits<std::int64_t>::min();
thread_local std::int64_t local_offset     = 0;

boost::posix_time::ptime local_time_now()
{
    const std::int64_t micros = std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
    std::int64_t second   = micros / 1000000;
    std::int64_t fraction = micros % 1000000;
    // Division truncates towards zero, so times before 1970 need a borrow: -1 microsecond gives
    // second 0 and fraction -1, corrected to second -1 and fraction 999999.
    if (fraction < 0) {
        fraction += 1000000;
        --second;
    }
    if (second != converted_second) {
        const std::time_t universal = static_cast<std::time_t>(second);
        std::tm local{};
        boost::date_time::c_time::localtime(&universal, &local); // throws std::runtime_error
        const boost::posix_time::ptime local_second(
            boost::gregorian::date(static_cast<unsigned short>(local.tm_year + 1900),
                                   static_cast<unsigned short>(local.tm_mon + 1),
                                   static_cast<unsigned short>(local.tm_mday)),
            boost::posix_time::time_duration(local.tm_hour, local.tm_min, local.tm_sec));
        // The local wall clock minus universal time: 14:00:00 against 12:00:00 on the same day
        // gives 7200.
        local_offset     = (local_second - boost::posix_time::from_time_t(universal)).total_seconds();
        // Set last, so that an exception from the conversion leaves the old second in place and
        // the next call tries again.
        converted_second = second;
    }
    // Shifting the seconds by the offset makes from_time_t, which knows no time zone, yield the
    // local wall clock; the microseconds are then added back.
    return boost::posix_time::from_time_t(static_cast<std::time_t>(second + local_offset)) +
           boost::posix_time::microseconds(fraction);
}

class local_clock_impl : public boost::log::attribute::impl {
public:
    boost::log::attribute_value get_value() override
    {
        return boost::log::attributes::make_attribute_value(local_time_now());
    }
};

} // namespace

boost::log::attribute_value depth_value(std::int64_t depth)
{
    // The range is checked before the index is used: depths from 0 to kept_depths - 1 have a slot,
    // while -1 or kept_depths itself gets a newly made value each time.
    kept_values* const values = depth >= 0 && depth < kept_depths ? thread_values() : nullptr;
    return kept_or_made(values ? &values->depths[depth] : nullptr,
                        [depth] { return boost::log::attributes::make_attribute_value(depth); });
}

thread_id_attribute::thread_id_attribute() : boost::log::attribute(new thread_id_impl) {}

local_clock_attribute::local_clock_attribute() : boost::log::attribute(new local_clock_impl) {}

}}}} // namespace foundation::core::log::internal
