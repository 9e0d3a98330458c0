/*
 * Times how long it takes to turn one ready log record into text in memory, with no file or queue
 * involved. The Boost.Log cases build their record once, before timing, through make_record, then
 * run a formatter over it again and again into one reused string. The library's default formatter
 * and the Boost.Log expression share that loop in format_into_string, so they differ only in the
 * formatter passed in. The spdlog case has its own message and buffer types and therefore a loop
 * of its own, as does the three-line message.
 */
#include <benchmark/benchmark.h>

#include <iomanip>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/log/attributes/clock.hpp>
#include <boost/log/attributes/constant.hpp>
#include <boost/log/attributes/counter.hpp>
#include <boost/log/attributes/current_thread_id.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/support/date_time.hpp>
#include <boost/make_shared.hpp>
#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>

#include "fl/log/line_format.hpp"
#include "fl/log/logging_event_types.hpp"

namespace {

namespace log  = foundation::core::log;
namespace expr = boost::log::expressions;

struct null_backend : boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
    void consume(const boost::log::record_view&) {}
};

// One record with every attribute of the default line (indentation 0), as a logger makes it.
boost::log::record_view make_record(const std::string& message)
{
    // The static's initializer runs once however many benchmarks ask for a record, so the core
    // gets a single sink. It has no filter and so accepts the record opened below.
    static const bool ready = [] {
        boost::log::core::get()->add_sink(
            boost::make_shared<boost::log::sinks::synchronous_sink<null_backend>>());
        return true;
    }();
    (void)ready;
    // The attributes go straight to open_record, without a logger. Boost.Log looks values up by
    // exact type, so each type here must match the one a formatter asks for: with LineID stored as
    // a plain int, attr<std::uint32_t> would find nothing and print nothing.
    boost::log::attribute_set attributes;
    attributes.insert("LineID", boost::log::attributes::constant<std::uint32_t>(42));
    attributes.insert("TimeStamp", boost::log::attributes::constant<boost::posix_time::ptime>(
                                       boost::posix_time::microsec_clock::local_time()));
    attributes.insert("ThreadID", boost::log::attributes::current_thread_id());
    attributes.insert("Channel",
                      boost::log::attributes::constant<std::string>("foundation::core::system::CpuInfo"));
    attributes.insert("Severity", boost::log::attributes::constant<log::logging_event_types>(
                                      log::logging_event_types::info));
    attributes.insert("Indentation", boost::log::attributes::constant<std::int64_t>(0));
    boost::log::record record = boost::log::core::get()->open_record(attributes);
    boost::log::record_ostream stream(record);
    stream << message;
    // The stream buffers its text, so it must be flushed into the record before lock() turns that
    // into a read-only view. The record is never pushed to the core; the view alone keeps its
    // values for the formatters.
    stream.flush();
    return record.lock();
}

// The leading space adds to the one the layouts put before the message, so two stand before
// "details".
const char message[] = " details.pCores=8 lCores=16 maxMHz=4700";

void format_into_string(benchmark::State& state, boost::log::formatter formatter)
{
    const boost::log::record_view record = make_record(message);
    std::string line;
    boost::log::formatting_ostream stream(line);
    for (auto _ : state) {
        // Formatters append, so the line is emptied each time; clearing normally keeps the
        // capacity, which spares later iterations the allocation.
        line.clear();
        formatter(record, stream);
        // Without this flush the end of the line could still sit in the stream's buffer when the
        // string is read.
        stream.flush();
        benchmark::DoNotOptimize(line.data());
    }
}

void default_line_formatter(benchmark::State& state)
{
    format_into_string(state, log::internal::build_default_formatter());
}

// The indentation piece a Boost.Log user would wrap into the expression.
void indentation_piece(const boost::log::record_view& record, boost::log::formatting_ostream& stream)
{
    // A missing or differently typed attribute gives an empty result and prints nothing, as does a
    // depth of 0, which make_record sets.
    if (const auto depth = boost::log::extract<std::int64_t>("Indentation", record))
        for (std::int64_t i = 0; i < *depth; ++i)
            stream.put(' ');
}

// The same layout as a Boost.Log formatter expression.
void boost_log_expression(benchmark::State& state)
{
    // The width holds for the next value only: LineID 42 becomes 00000042.
    boost::log::formatter formatter =
        expr::stream << std::setw(8) << std::setfill('0') << expr::attr<std::uint32_t>("LineID") << ' '
                     << expr::format_date_time<boost::posix_time::ptime>("TimeStamp", "%Y-%b-%d %H:%M:%S.%f")
                     << ' ' << expr::attr<boost::log::attributes::current_thread_id::value_type>("ThreadID")
                     << ' ' << expr::attr<std::string>("Channel") << ' '
                     << expr::attr<log::logging_event_types>("Severity") << ' '
                     << expr::wrap_formatter(&indentation_piece) << expr::smessage;
    format_into_string(state, formatter);
}

// spdlog's pattern formatter with the nearest layout (it has no record counter).
void spdlog_pattern(benchmark::State& state)
{
    // The empty last argument is the line ending, so no newline is added, as in the expression
    // above.
    spdlog::pattern_formatter formatter("%Y-%b-%d %H:%M:%S.%f %t %n %L %v", spdlog::pattern_time_type::local,
                                        "");
    // The message takes its time here, once, so every iteration formats the same timestamp.
    const spdlog::details::log_msg msg("foundation::core::system::CpuInfo", spdlog::level::info, message);
    spdlog::memory_buf_t line;
    for (auto _ : state) {
        line.clear();
        formatter.format(msg, line);
        benchmark::DoNotOptimize(line.data());
    }
}

// A message of three lines, through the continuation prefix.
void default_line_formatter_multiline(benchmark::State& state)
{
    const boost::log::record_view record = make_record("first\nsecond\nthird");
    boost::log::formatter formatter      = log::internal::build_default_formatter();
    std::string line;
    boost::log::formatting_ostream stream(line);
    for (auto _ : state) {
        line.clear();
        formatter(record, stream);
        stream.flush();
        benchmark::DoNotOptimize(line.data());
    }
}

BENCHMARK(default_line_formatter)->Name("format_line/zrfl:default_line_formatter");
BENCHMARK(boost_log_expression)->Name("format_line/peer:boost_log_expression");
// Registered a second time under another prefix, so that each peer has a library result in its own
// group.
BENCHMARK(default_line_formatter)->Name("format_line_vs_spdlog/zrfl:default_line_formatter");
BENCHMARK(spdlog_pattern)->Name("format_line_vs_spdlog/peer:spdlog_pattern_formatter");
BENCHMARK(default_line_formatter_multiline)->Name("format_line_three_lines:default_line_formatter");

} // namespace
