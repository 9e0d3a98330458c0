// The administrator's sink factories, one per kind of destination, and the log file's path.
#include "fl/log/local_admin_core_impl_base.hpp"

#include <ostream>

#include <boost/log/sinks/async_frontend.hpp>
#include <boost/make_shared.hpp>

#include "fl/log/console_backend.hpp"
#include "fl/log/log_file.hpp"
#include "fl/log/record_queue.hpp"
#include "fl/log/syslog_sink.hpp"

namespace foundation { namespace core { namespace log { namespace local {

// Value-initialised, so both the frontend pointer and the stop callback are empty; a caller has to
// test the sink before using it.
internal::sink_descriptor admin_core_impl_base::make_debugger_sink()
{
    return {};
}

internal::sink_descriptor admin_core_impl_base::make_file_sink(const boost::optional<std::string>& file_name)
{
    using file_sink =
        boost::log::sinks::asynchronous_sink<internal::log_file_backend, internal::record_queue>;
    // The path is resolved and the backend built before the frontend exists, so an exception from
    // either leaves no feeding thread behind.
    auto backend = boost::make_shared<internal::log_file_backend>(resolve_log_file_path(file_name));
    // The frontend's constructor starts its feeding thread, so it has to run inside
    // make_sink_descriptor, where SIGPIPE is blocked. The lambda is called before this function
    // returns, which makes capturing the local by reference sound.
    return internal::make_sink_descriptor([&] { return boost::make_shared<file_sink>(backend); });
}

internal::sink_descriptor admin_core_impl_base::make_syslog_sink()
{
    return internal::make_native_syslog_sink();
}

internal::sink_descriptor admin_core_impl_base::make_stream_sink(std::ostream& stream)
{
    using stream_sink =
        boost::log::sinks::asynchronous_sink<internal::console_backend, internal::record_queue>;
    auto backend = boost::make_shared<internal::console_backend>(stream);
    return internal::make_sink_descriptor([&] { return boost::make_shared<stream_sink>(backend); });
}

// The variable is read on each call, so a change affects the next path resolved. Null selects the
// default directory; an absent file name is passed on as it is.
std::string admin_core_impl_base::resolve_log_file_path(const boost::optional<std::string>& file_name)
{
    const char* directory = zrpal::read_environment("VELDAR_LOG_DIR");
    return internal::expand_log_file_pattern(directory ? std::string(directory) : default_log_directory(),
                                             file_name);
}

}}}} // namespace foundation::core::log::local
