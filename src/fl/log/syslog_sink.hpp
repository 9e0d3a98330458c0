// The system log as a destination.
#pragma once

#include <string>

#include <boost/log/core/record_view.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>

#include "fl/log/logging_event_types.hpp"
#include "fl/log/sink_registration.hpp"
#include "zrpal/windows.hpp"

namespace foundation { namespace core { namespace log { namespace internal {

// The system-log level of an event kind: info, event (notice), warning, error, critical, fatal
// (alert); every other kind is debug.
zrpal::system_log_level system_log_level_of(logging_event_types kind) noexcept;

// Sends each formatted record to the system log (facility user) at the level of its event kind
// (info for a record without one), leaving the process's own syslog settings alone (see
// zrpal::write_system_log). A record the system logger does not take is dropped, as syslog(3)
// drops it. Used by one feeding thread at a time; never throws.
class system_log_backend
    : public boost::log::sinks::basic_formatted_sink_backend<char, boost::log::sinks::synchronized_feeding> {
public:
    explicit system_log_backend(std::string socket_path) : socket_path_(std::move(socket_path)) {}

    void consume(const boost::log::record_view& record, const string_type& formatted);

private:
    std::string socket_path_;
};

// A sink of a system_log_backend sending to the socket at `socket_path`. Records are queued and
// written by a feeding thread of the sink's own (SIGPIPE blocked), which the descriptor's stop
// callback ends. Allocates; throws what Boost.Log throws.
sink_descriptor make_native_syslog_sink(const std::string& socket_path = zrpal::default_system_log_socket);

}}}} // namespace foundation::core::log::internal
