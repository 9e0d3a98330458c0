// Boost.Log's side of the record path's floor (see ../record_floor_bench.cpp), in a program of its
// own: in the library's process it would share the library's core and sinks.
#include <benchmark/benchmark.h>

#include "../log_bench_common.hpp"
#include "boost_log_floor_peer.hpp"

namespace {

using namespace zrfl_log_bench;

boost_log_floor_peer& peer()
{
    static boost_log_floor_peer floor;
    return floor;
}

void start(const benchmark::State&)
{
    peer().start();
    // As the library's side does: the heap's first use is paid here, for every run.
    for (int i = 0; i < 8 * caller_records; ++i)
        peer().log(i);
    peer().flush();
}

void stop(const benchmark::State&)
{
    peer().stop();
}

void discarded_record(benchmark::State& state)
{
    boost_log_floor_peer& floor = peer();
    int i                       = 0;
    for (auto _ : state)
        floor.log(++i);
}

void discarded_records_end_to_end(benchmark::State& state)
{
    boost_log_floor_peer& floor = peer();
    for (auto _ : state) {
        log_on_threads(static_cast<int>(state.range(0)), end_to_end_records, [&](int i) { floor.log(i); });
        floor.flush();
    }
    state.SetItemsProcessed(state.iterations() * end_to_end_records);
}

BENCHMARK(discarded_record)
    ->Name("record_floor/peer:boost_log_alone")
    ->Setup(start)
    ->Teardown(stop)
    ->Apply(caller_side_runs);
BENCHMARK(discarded_records_end_to_end)
    ->Name("record_floor_end_to_end/peer:boost_log_alone")
    ->Setup(start)
    ->Teardown(stop)
    ->Apply(end_to_end_runs);

} // namespace
