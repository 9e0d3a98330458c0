/*
 * Writes formatted records to the system log from a queue of their own. The frontend built at the
 * end takes records from the core, and its feeding thread calls consume(), which maps the event
 * kind to a level and hands the text to zrpal::write_system_log.
 */
#include "fl/log/syslog_sink.hpp"

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/sinks/async_frontend.hpp>
#include <boost/make_shared.hpp>

#include "fl/log/record_queue.hpp"

namespace foundation { namespace core { namespace log { namespace internal {

zrpal::system_log_level system_log_level_of(logging_event_types kind) noexcept
{
    using level = zrpal::system_log_level;
    switch (kind) {
    case logging_event_types::info:
        return level::info;
    case logging_event_types::event:
        return level::notice;
    case logging_event_types::warning:
        return level::warning;
    case logging_event_types::error:
        return level::error;
    case logging_event_types::critical:
        return level::critical;
    // Fatal goes to alert so that it stays distinct from critical, which has the level of its own
    // name.
    case logging_event_types::fatal:
        return level::alert;
    default:
        return level::debug;
    }
}

void system_log_backend::consume(const boost::log::record_view& record, const string_type& formatted)
{
    // The result is empty when "Severity" is absent or holds another type, so both cases are sent
    // as info, not as debug.
    const auto kind = boost::log::extract<logging_event_types>("Severity", record);
    zrpal::write_system_log(socket_path_.c_str(),
                            kind ? system_log_level_of(*kind) : zrpal::system_log_level::info,
                            formatted.data(), formatted.size());
}

sink_descriptor make_native_syslog_sink(const std::string& socket_path)
{
    using syslog_sink = boost::log::sinks::asynchronous_sink<system_log_backend, record_queue>;
    auto backend      = boost::make_shared<system_log_backend>(socket_path);
    return make_sink_descriptor([&] { return boost::make_shared<syslog_sink>(backend); });
}

}}}} // namespace foundation::core::log::internal
