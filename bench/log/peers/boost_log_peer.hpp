// Boost.Log as a user would set it up for the same records, in a process without the library:
// the common attributes in the core, a severity and channel logger, and Boost's asynchronous sink
// over its unbounded queue writing lines of the same fields to a file.
#pragma once

#include <fstream>
#include <ostream>
#include <string>

#include <boost/log/attributes/clock.hpp>
#include <boost/log/attributes/counter.hpp>
#include <boost/log/attributes/current_process_id.hpp>
#include <boost/log/attributes/current_thread_id.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/keywords/channel.hpp>
#include <boost/log/sinks/async_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/log/sinks/unbounded_fifo_queue.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_channel_logger.hpp>
#include <boost/log/support/date_time.hpp>
#include <boost/make_shared.hpp>

namespace zrfl_log_bench {

enum class boost_severity { info };

inline std::ostream& operator<<(std::ostream& stream, boost_severity)
{
    return stream << 'I';
}

using boost_logger = boost::log::sources::severity_channel_logger_mt<boost_severity, std::string>;

// The core's common attributes, as the library's administrator adds them.
inline void add_common_attributes()
{
    namespace attrs = boost::log::attributes;
    auto core       = boost::log::core::get();
    core->add_global_attribute("LineID", attrs::counter<unsigned int>(1));
    core->add_global_attribute("TimeStamp", attrs::local_clock());
    core->add_global_attribute("ProcessID", attrs::current_process_id());
    core->add_global_attribute("ThreadID", attrs::current_thread_id());
}

// Writes out what the sink holds, takes it out of the core and ends its thread.
template <class Sink>
void stop_sink(boost::shared_ptr<Sink>& sink)
{
    sink->flush();
    boost::log::core::get()->remove_sink(sink);
    sink->stop();
    sink.reset();
}

inline void log_boost(boost_logger& logger, int i)
{
    BOOST_LOG_SEV(logger, boost_severity::info) << "record number " << i << " of the benchmark";
}

class boost_log_peer {
public:
    using sink_type = boost::log::sinks::asynchronous_sink<boost::log::sinks::text_ostream_backend,
                                                           boost::log::sinks::unbounded_fifo_queue>;

    boost_log_peer() { add_common_attributes(); }

    // A new sink writing to `path`.
    void start(const std::string& path)
    {
        namespace expr = boost::log::expressions;
        sink_          = boost::make_shared<sink_type>();
        sink_->locked_backend()->add_stream(boost::make_shared<std::ofstream>(path));
        sink_->set_formatter(expr::stream
                             << expr::attr<unsigned int>("LineID") << ' '
                             << expr::format_date_time<boost::posix_time::ptime>("TimeStamp",
                                                                                 "%Y-%b-%d %H:%M:%S.%f")
                             << ' '
                             << expr::attr<boost::log::attributes::current_thread_id::value_type>("ThreadID")
                             << ' ' << expr::attr<std::string>("Channel") << ' '
                             << expr::attr<boost_severity>("Severity") << ' ' << expr::smessage);
        boost::log::core::get()->add_sink(sink_);
    }

    void stop() { stop_sink(sink_); }

    void log(int i) { log_boost(logger_, i); }

private:
    boost_logger logger_{boost::log::keywords::channel = std::string("bench")};
    boost::shared_ptr<sink_type> sink_;
};

inline boost_log_peer& boost_peer()
{
    static boost_log_peer peer;
    return peer;
}

} // namespace zrfl_log_bench
