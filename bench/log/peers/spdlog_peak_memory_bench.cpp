// spdlog's side of the peak memory pair (see ../peak_memory_bench.cpp), alone in its process:
// its asynchronous file logger with the default queue.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "../log_bench_common.hpp"
#include "spdlog_peer.hpp"

namespace {

using namespace zrfl_log_bench;

void peak_memory(benchmark::State& state)
{
    const std::string path = bench_file("spdlog-memory");
    for (auto _ : state) {
        state.counters["peak_rss_bytes"] = static_cast<double>(peak_memory_of([&] {
            auto pool   = std::make_shared<spdlog::details::thread_pool>(spdlog_default_queue, 1);
            auto logger = make_spdlog_async(pool, path);
            for (int i = 0; i < end_to_end_records; ++i)
                log_spdlog(*logger, i);
            logger.reset();
            pool.reset();
        }));
        check_lines(state, path, end_to_end_records);
        std::remove(path.c_str());
    }
}

BENCHMARK(peak_memory)->Name("peak_memory_1m_records/peer:spdlog_async_file")->Apply(peak_memory_runs);

} // namespace
