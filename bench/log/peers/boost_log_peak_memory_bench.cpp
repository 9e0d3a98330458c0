// Boost.Log's side of the peak memory pair (see ../peak_memory_bench.cpp), alone in its process:
// its asynchronous sink over the unbounded queue.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "../log_bench_common.hpp"
#include "boost_log_peer.hpp"

namespace {

using namespace zrfl_log_bench;

void peak_memory(benchmark::State& state)
{
    const std::string path = bench_file("boost-memory");
    boost_log_peer& peer   = boost_peer();
    for (auto _ : state) {
        state.counters["peak_rss_bytes"] = static_cast<double>(peak_memory_of([&] {
            peer.start(path);
            for (int i = 0; i < end_to_end_records; ++i)
                peer.log(i);
            peer.stop();
        }));
        check_lines(state, path, end_to_end_records);
        std::remove(path.c_str());
    }
}

BENCHMARK(peak_memory)
    ->Name("peak_memory_1m_records/peer:boost_log_async_unbounded")
    ->Apply(peak_memory_runs);

} // namespace
