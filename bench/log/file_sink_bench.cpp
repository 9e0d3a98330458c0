// One enabled record into a file destination, as the caller pays for it and end to end, beside
// spdlog's asynchronous file logger and Boost.Log's own asynchronous sink over its unbounded queue.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include <boost/log/attributes/constant.hpp>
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
#include <boost/smart_ptr/make_shared_object.hpp>

#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include "fl/log/diagnostic_logger.hpp"
#include "fl/log/testable_admin.hpp"

namespace {

namespace log = foundation::core::log;
using log::logging_event_types;

// Caller-side runs log a fixed number of records per thread, so that the queues (unbounded for
// ours and Boost's) stay within memory while the feeding thread writes them out.
constexpr int caller_records = 50000;
constexpr int batch_records  = 100000;

std::string bench_file(const char* name)
{
    return "/tmp/zrfl-bench-" + std::to_string(::getpid()) + "-" + name + ".log";
}

void log_zrfl(log::diagnostic_logger& logger, int i)
{
    if (is_enabled(logger, logging_event_types::info))
        BOOST_LOG_SEV(logger, logging_event_types::info) << "record number " << i << " of the benchmark";
}

// The process's administrator with "bench" enabled and the default domain going to a file.
struct zrfl_setup {
    boost::shared_ptr<log::detail::testable_admin> admin = log::detail::testable_admin::get();
    log::diagnostic_logger logger{"bench"};
    std::string path = bench_file("zrfl");
    zrfl_setup()
    {
        admin->set_enable_specification("bench=info");
        admin->set_destination("file='" + path + "'");
        // The first run that lets a backlog grow pays for the heap's first use; pay it here, once,
        // for every pair alike.
        for (int i = 0; i < 8 * caller_records; ++i)
            log_zrfl(logger, i);
        admin->flush();
    }
    ~zrfl_setup()
    {
        admin->set_destination("");
        std::remove(path.c_str());
    }
};

zrfl_setup& zrfl()
{
    static zrfl_setup setup;
    return setup;
}

// Boost.Log's asynchronous sink over its unbounded queue, writing a line of the same fields.
struct boost_setup {
    using sink_type = boost::log::sinks::asynchronous_sink<boost::log::sinks::text_ostream_backend,
                                                           boost::log::sinks::unbounded_fifo_queue>;
    boost::log::sources::severity_channel_logger_mt<logging_event_types, std::string> logger{
        boost::log::keywords::channel = std::string("bench")};
    boost::shared_ptr<sink_type> sink = boost::make_shared<sink_type>();
    std::string path                  = bench_file("boost");
    boost_setup()
    {
        namespace expr = boost::log::expressions;
        zrfl(); // the same core set-up (common attributes) as ours
        logger.add_attribute("bench.peer", boost::log::attributes::constant<bool>(true));
        sink->locked_backend()->add_stream(boost::make_shared<std::ofstream>(path));
        sink->set_filter(expr::has_attr<bool>("bench.peer"));
        sink->set_formatter(expr::stream
                            << expr::attr<unsigned int>("LineID") << ' '
                            << expr::format_date_time<boost::posix_time::ptime>("TimeStamp",
                                                                                "%Y-%b-%d %H:%M:%S.%f")
                            << ' '
                            << expr::attr<boost::log::attributes::current_thread_id::value_type>("ThreadID")
                            << ' ' << expr::attr<std::string>("Channel") << ' '
                            << expr::attr<logging_event_types>("Severity") << ' ' << expr::smessage);
        boost::log::core::get()->add_sink(sink);
    }
    ~boost_setup()
    {
        boost::log::core::get()->remove_sink(sink);
        sink->stop();
        std::remove(path.c_str());
    }
};

boost_setup& boost_peer()
{
    static boost_setup setup;
    return setup;
}

std::shared_ptr<spdlog::logger> make_spdlog(const std::shared_ptr<spdlog::details::thread_pool>& pool,
                                            const std::string& path)
{
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, true);
    return std::make_shared<spdlog::async_logger>("bench", sink, pool, spdlog::async_overflow_policy::block);
}

struct spdlog_setup {
    std::string path = bench_file("spdlog");
    std::shared_ptr<spdlog::details::thread_pool> pool =
        std::make_shared<spdlog::details::thread_pool>(8192, 1);
    std::shared_ptr<spdlog::logger> logger = make_spdlog(pool, path);
    ~spdlog_setup() { std::remove(path.c_str()); }
};

spdlog_setup& spdlog_peer()
{
    static spdlog_setup setup;
    return setup;
}

void file_record_zrfl(benchmark::State& state)
{
    auto& setup = zrfl();
    int i       = 0;
    for (auto _ : state)
        log_zrfl(setup.logger, ++i);
    if (state.thread_index() == 0)
        setup.admin->flush();
}

void file_record_boost(benchmark::State& state)
{
    auto& setup = boost_peer();
    int i       = 0;
    for (auto _ : state)
        BOOST_LOG_SEV(setup.logger, logging_event_types::info)
            << "record number " << ++i << " of the benchmark";
    if (state.thread_index() == 0)
        setup.sink->flush();
}

void file_record_spdlog(benchmark::State& state)
{
    auto& setup = spdlog_peer();
    int i       = 0;
    for (auto _ : state)
        setup.logger->info("record number {} of the benchmark", ++i);
}

// End to end: a batch of records logged and written out to the file.
void file_batch_zrfl(benchmark::State& state)
{
    auto& setup = zrfl();
    for (auto _ : state) {
        for (int i = 0; i < batch_records; ++i)
            log_zrfl(setup.logger, i);
        setup.admin->flush();
    }
    state.SetItemsProcessed(state.iterations() * batch_records);
}

void file_batch_spdlog(benchmark::State& state)
{
    const std::string path = bench_file("spdlog-batch");
    for (auto _ : state) {
        auto pool   = std::make_shared<spdlog::details::thread_pool>(8192, 1);
        auto logger = make_spdlog(pool, path);
        for (int i = 0; i < batch_records; ++i)
            logger->info("record number {} of the benchmark", i);
        logger.reset();
        pool.reset(); // the pool's thread writes out its queue before it ends
    }
    state.SetItemsProcessed(state.iterations() * batch_records);
    std::remove(path.c_str());
}

BENCHMARK(file_record_zrfl)
    ->Name("file_record_vs_boost/zrfl:file_destination")
    ->Iterations(caller_records)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();
BENCHMARK(file_record_boost)
    ->Name("file_record_vs_boost/peer:boost_log_async_unbounded")
    ->Iterations(caller_records)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();
BENCHMARK(file_record_zrfl)
    ->Name("file_record_vs_spdlog/zrfl:file_destination")
    ->Iterations(caller_records)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();
BENCHMARK(file_record_spdlog)
    ->Name("file_record_vs_spdlog/peer:spdlog_async_file")
    ->Iterations(caller_records)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();
BENCHMARK(file_batch_zrfl)
    ->Name("file_records_end_to_end/zrfl:file_destination")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(file_batch_spdlog)
    ->Name("file_records_end_to_end/peer:spdlog_async_file")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
