// Boost.Log alone doing what the library's record path does, in a process without the library:
// the same global attributes, a logger with the same attributes, and one asynchronous sink that
// passes the records of the logger's domain to a backend that discards them.
#pragma once

#include <cstdint>
#include <string>

#include <boost/log/attributes/constant.hpp>
#include <boost/log/attributes/mutable_constant.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>

#include "boost_log_peer.hpp"

namespace zrfl_log_bench {

class boost_log_floor_peer {
public:
    struct discarding_backend : boost::log::sinks::basic_sink_backend<boost::log::sinks::concurrent_feeding> {
        void consume(const boost::log::record_view&) {}
    };
    using sink_type =
        boost::log::sinks::asynchronous_sink<discarding_backend, boost::log::sinks::unbounded_fifo_queue>;

    boost_log_floor_peer()
    {
        namespace attrs = boost::log::attributes;
        add_common_attributes();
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

    void stop() { stop_sink(sink_); }

    // Returns once the sink has taken every record.
    void flush() { sink_->flush(); }

    void log(int i) { log_boost(logger_, i); }

private:
    boost_logger logger_{boost::log::keywords::channel = std::string("bench")};
    boost::shared_ptr<sink_type> sink_;
};

} // namespace zrfl_log_bench
