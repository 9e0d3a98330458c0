// Attribute values that stay the same for many records of one thread, kept per thread so that
// such a record gets them without allocating: the Indentation values of small depths and the
// ThreadID value.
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

}}}} // namespace foundation::core::log::internal
