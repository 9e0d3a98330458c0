// Boost.Log alone doing what the library's record path does, in a process without the library:
// the same global attributes, a logger with the same attributes, and one asynchronous sink that
// passes the records of the logger's domain to a backend that discards them.
#pragma once

#include <cstdint>
#include <string>

#include <boost/log/attributes/clock.hpp>
#include <boost/log/attributes/constant.hpp>
#include <boost/log/attributes/counter.hpp>
#include <boost/log/attributes/current_process_id.hpp>
#include <boost/log/attributes/current_thread_id.hpp>
#include <boost/log/attributes/mutable_constant.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/keywords/channel.hpp>
#include <boost/log/sinks/async_frontend.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/unbounded_fifo_queue.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_channel_logger.hpp>
#include <boost/make_shared.hpp>

#include "../log_bench_common.hpp"

namespace zrfl_log_bench {

class boost_log_floor_peer {
public:
    enum class severity : std::uint32_t { info = 8 };

    struct discarding_backend : boost::log::sinks::basic_sink_backend<boost::log::sinks::concurrent_feeding> {
        void consume(const boost::log::record_view&) {}
    };
    using sink_type =
        boost::log::sinks::asynchronous_sink<discarding_backend, boost::log::sinks::unbounded_fifo_queue>;

    boost_log_floor_peer()
    {
        namespace attrs = boost::log::attributes;
        auto core       = boost::log::core::get();
        core->add_global_attribute("LineID", attrs::counter<unsigned int>(1));
        core->add_global_attribute("TimeStamp", attrs::local_clock());
        core->add_global_attribute("ProcessID", attrs::current_process_id());
        core->add_global_attribute("ThreadID", attrs::current_thread_id());
        logger_.add_attribute("Indentation", attrs::mutable_constant<std::int64_t>(0));
        logger_.add_attribute("tarnwick::domain", attrs::constant<std::string>("fl::log::diagnostic"));
    }

    void start()
    {
        namespace expr = boost::log::expressions;
        sink_          = boost::make_shared<sink_type>();
        sink_->set_filter(expr::attr<std::string>("tarnwick::domain") == "fl::log::diagnostic");
        boost::log::core::get()->add_sink(sink_);
    }

    // Returns once the sink has taken every record, then ends its thread.
    void stop()
    {
        sink_->flush();
        boost::log::core::get()->remove_sink(sink_);
        sink_->stop();
        sink_.reset();
    }

    void flush() { sink_->flush(); }

    void log(int i) { BOOST_LOG_SEV(logger_, severity::info) << record_format_prefix << i << record_suffix; }

private:
    boost::log::sources::severity_channel_logger_mt<severity, std::string> logger_{
        boost::log::keywords::channel = std::string("bench")};
    boost::shared_ptr<sink_type> sink_;
};

} // namespace zrfl_log_bench
