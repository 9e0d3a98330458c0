// Records into a file destination: as the caller pays for one, and end to end for a million. The
// peers (spdlog, Boost.Log's own asynchronous sink) run in programs of their own (peers/), which
// this program runs and compares with: in this process a Boost.Log peer would share the library's
// core and sinks. So do the peak memory benchmarks, ours too, each alone in its process.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "../peer_programs.hpp"
#include "zrfl_file_setup.hpp"

namespace {

using namespace zrfl_log_bench;

const zrfl_bench::peer_program spdlog_peer("zrfl_log_spdlog_peer_bench");
const zrfl_bench::peer_program boost_peer("zrfl_log_boost_peer_bench");
const zrfl_bench::peer_program memory("zrfl_log_memory_bench");
const zrfl_bench::peer_program spdlog_memory("zrfl_log_spdlog_memory_bench");
const zrfl_bench::peer_program boost_memory("zrfl_log_boost_memory_bench");

void start_file(const benchmark::State&)
{
    zrfl().start();
    // The first run that lets a backlog grow pays for the heap's first use; pay it here, for
    // every run alike.
    for (int i = 0; i < 8 * caller_records; ++i)
        log_zrfl(zrfl().logger, i);
    zrfl().admin->flush();
}

void stop_file(const benchmark::State&)
{
    zrfl().admin->flush();
    zrfl().stop();
}

void file_record(benchmark::State& state)
{
    auto& setup = zrfl();
    int i       = 0;
    for (auto _ : state)
        log_zrfl(setup.logger, ++i);
}

// End to end: a million records logged on state.range(0) threads and written out to the file.
void file_records_end_to_end(benchmark::State& state)
{
    auto& setup = zrfl();
    for (auto _ : state) {
        state.PauseTiming();
        setup.start();
        state.ResumeTiming();
        log_on_threads(static_cast<int>(state.range(0)), end_to_end_records,
                       [&](int i) { log_zrfl(setup.logger, i); });
        setup.admin->flush();
        state.PauseTiming();
        check_lines(state, setup.path, end_to_end_records);
        setup.stop();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * end_to_end_records);
}

BENCHMARK(file_record)
    ->Name("file_record/zrfl:file_destination")
    ->Setup(start_file)
    ->Teardown(stop_file)
    ->Apply(caller_side_runs);
BENCHMARK(file_records_end_to_end)
    ->Name("file_records_end_to_end/zrfl:file_destination")
    ->Apply(end_to_end_runs);

} // namespace
