// The debugger as a sink backend.
#pragma once

#include <string>

#include <boost/log/core/record_view.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>

namespace foundation { namespace core { namespace log { namespace internal {

// Hands each formatted record, followed by a line feed, to OutputDebugStringA in one call. Used by
// one feeding thread at a time; allocates the line; never throws but std::bad_alloc.
class debug_output_backend
    : public boost::log::sinks::basic_formatted_sink_backend<char, boost::log::sinks::synchronized_feeding> {
public:
    void consume(const boost::log::record_view& record, const string_type& formatted);

private:
    std::string line_;
};

}}}} // namespace foundation::core::log::internal
