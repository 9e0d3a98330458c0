// spdlog's side of the file-record pairs (see ../file_sink_bench.cpp), in a program of its own.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "../log_bench_common.hpp"
#include "spdlog_peer.hpp"

namespace {

using namespace zrfl_log_bench;

// Caller side: the queue holds every record of a run, so that the caller is measured, not the
// writer. Made before the run and emptied after it.
struct caller_setup {
    std::string path = bench_file("spdlog");
    std::shared_ptr<spdlog::details::thread_pool> pool;
    std::shared_ptr<spdlog::logger> logger;
};

caller_setup& caller()
{
    static caller_setup setup;
    return setup;
}

void start_caller(const benchmark::State& state)
{
    caller().pool = std::make_shared<spdlog::details::thread_pool>(
        static_cast<std::size_t>(caller_records) * static_cast<std::size_t>(state.threads()) + 1024, 1);
    caller().logger = make_spdlog_async(caller().pool, caller().path);
}

void stop_caller(const benchmark::State&)
{
    caller().logger.reset();
    caller().pool.reset(); // the pool's thread writes out its queue before it ends
    std::remove(caller().path.c_str());
}

void file_record(benchmark::State& state)
{
    spdlog::logger& logger = *caller().logger;
    int i                  = 0;
    for (auto _ : state)
        log_spdlog(logger, ++i);
}

void end_to_end_async(benchmark::State& state)
{
    const std::string path = bench_file("spdlog-async");
    for (auto _ : state) {
        auto pool   = std::make_shared<spdlog::details::thread_pool>(spdlog_default_queue, 1);
        auto logger = make_spdlog_async(pool, path);
        log_on_threads(static_cast<int>(state.range(0)), end_to_end_records,
                       [&](int i) { log_spdlog(*logger, i); });
        logger.reset();
        pool.reset();
        end_iteration(state, path);
    }
    state.SetItemsProcessed(state.iterations() * end_to_end_records);
}

void end_to_end_sync(benchmark::State& state)
{
    const std::string path = bench_file("spdlog-sync");
    for (auto _ : state) {
        auto logger = make_spdlog_sync(path);
        log_on_threads(static_cast<int>(state.range(0)), end_to_end_records,
                       [&](int i) { log_spdlog(*logger, i); });
        logger->flush();
        logger.reset();
        end_iteration(state, path);
    }
    state.SetItemsProcessed(state.iterations() * end_to_end_records);
}

BENCHMARK(file_record)
    ->Name("file_record/peer:spdlog_async_file")
    ->Setup(start_caller)
    ->Teardown(stop_caller)
    ->Apply(caller_side_runs);
BENCHMARK(end_to_end_async)->Name("file_records_end_to_end/peer:spdlog_async_file")->Apply(end_to_end_runs);
BENCHMARK(end_to_end_sync)
    ->Name("file_records_end_to_end/peer:spdlog_basic_file_sink_mt")
    ->Apply(end_to_end_runs);

} // namespace
