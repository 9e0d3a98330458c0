// The Boost.Log library of the platform is built with the native syslog interface; its header
// offers that interface only with this macro set.
#define BOOST_LOG_USE_NATIVE_SYSLOG 1

#include "fl/log/syslog_sink.hpp"

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/sinks/async_frontend.hpp>
#include <boost/log/sinks/syslog_backend.hpp>
#include <boost/make_shared.hpp>

#include "fl/log/logging_event_types.hpp"
#include "fl/log/record_queue.hpp"

namespace foundation { namespace core { namespace log { namespace internal {

namespace {

// Syslog levels of the event kinds: the chatty kinds are debug, "event" a notice, fatal an alert.
boost::log::sinks::syslog::level syslog_level_of(const boost::log::record_view& record)
{
    namespace syslog = boost::log::sinks::syslog;
    const auto kind  = boost::log::extract<logging_event_types>("Severity", record);
    if (!kind)
        return syslog::info;
    switch (*kind) {
    case logging_event_types::info:
        return syslog::info;
    case logging_event_types::event:
        return syslog::notice;
    case logging_event_types::warning:
        return syslog::warning;
    case logging_event_types::error:
        return syslog::error;
    case logging_event_types::critical:
        return syslog::critical;
    case logging_event_types::fatal:
        return syslog::alert;
    default:
        return syslog::debug;
    }
}

} // namespace

sink_descriptor make_native_syslog_sink()
{
    namespace sinks   = boost::log::sinks;
    using syslog_sink = sinks::asynchronous_sink<sinks::syslog_backend, record_queue>;
    auto backend =
        boost::make_shared<sinks::syslog_backend>(boost::log::keywords::use_impl = sinks::syslog::native,
                                                  boost::log::keywords::facility = sinks::syslog::user);
    backend->set_severity_mapper(&syslog_level_of);
    return make_sink_descriptor([&] { return boost::make_shared<syslog_sink>(backend); });
}

}}}} // namespace foundation::core::log::internal
