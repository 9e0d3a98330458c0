// Attribute values that stay the same for many records of one thread, kept per thread so that
// such a record gets them without allocating: the Indentation values of small depths and the
// ThreadID value; and the core's TimeStamp, whose local-time conversion is kept per thread.
#pragma once

#include <cstdint>

#include <boost/log/attributes/attribute.hpp>
#include <boost/log/attributes/attribute_value.hpp>

namespace foundation { namespace core { namespace log { namespace internal {

// The depths whose values are kept: [0, kept_depths).
constexpr std::int64_t kept_depths = 16;

// A value holding `depth` (signed 64-bit). For a depth in [0, kept_depths), the calling thread's
// kept value: only its first value of that depth allocates (with its first value of either kind,
// the thread's table, freed when the thread ends). Any other depth allocates a new value. Throws
// std::bad_alloc.
boost::log::attribute_value depth_value(std::int64_t depth);

// The "ThreadID" attribute of the core: the calling thread's identifier, as Boost.Log's
// current-thread-id attribute gives it (the same value type), kept per thread: only a thread's
// first value allocates. Throws std::bad_alloc.
class thread_id_attribute : public boost::log::attribute {
public:
    thread_id_attribute();
};

// The "TimeStamp" attribute of the core: the local time now, to the microsecond, as Boost.Log's
// local clock attribute gives it (a boost::posix_time::ptime). The system's time-zone conversion
// (which takes a process-wide lock) runs once a second on each thread, which keeps the offset from
// universal time of that second; a change of the time zone shows from the next second on. Each
// value allocates; throws std::bad_alloc.
class local_clock_attribute : public boost::log::attribute {
public:
    local_clock_attribute();
};

}}}} // namespace foundation::core::log::internal
