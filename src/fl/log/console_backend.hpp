// The backend of console destinations.
#pragma once

#include <iosfwd>
#include <string>

#include <boost/log/sinks/basic_sink_backend.hpp>

namespace foundation { namespace core { namespace log { namespace internal {

// Writes each formatted record and a line feed to a stream (which must outlive the backend), then
// flushes it. While std::cout or std::cerr still has the buffer it started with, the line goes
// straight to the standard handle through the platform layer instead, so that a write blocked
// on a console nobody reads holds none of the C library's stream locks (the exit-time flush of
// the standard streams takes them). Fed by one thread at a time.
class console_backend
    : public boost::log::sinks::basic_formatted_sink_backend<char, boost::log::sinks::synchronized_feeding> {
public:
    explicit console_backend(std::ostream& stream);
    void consume(const boost::log::record_view& record, const string_type& line);

private:
    std::ostream& stream_;
    std::string text_;
};

}}}} // namespace foundation::core::log::internal
