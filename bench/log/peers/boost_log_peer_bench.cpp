// Boost.Log's side of the caller-side file-record pair (see ../file_sink_bench.cpp), in a program
// of its own: in the library's process it would share the library's core and sinks.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "../log_bench_common.hpp"
#include "boost_log_peer.hpp"

namespace {

using namespace zrfl_log_bench;

const std::string caller_path = bench_file("boost");

void start_caller(const benchmark::State&)
{
    boost_peer().start(caller_path);
}

void stop_caller(const benchmark::State&)
{
    boost_peer().stop();
    std::remove(caller_path.c_str());
}

void file_record(benchmark::State& state)
{
    boost_log_peer& peer = boost_peer();
    int i                = 0;
    for (auto _ : state)
        peer.log(++i);
}

BENCHMARK(file_record)
    ->Name("file_record/peer:boost_log_async_unbounded")
    ->Setup(start_caller)
    ->Teardown(stop_caller)
    ->Apply(caller_side_runs);

} // namespace
