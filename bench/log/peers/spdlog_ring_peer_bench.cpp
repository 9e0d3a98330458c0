// spdlog's side of the ring-buffer pairs (see ../ring_buffer_bench.cpp), in a program of its own:
// a ready message into ringbuffer_sink_mt (base_sink::log, which takes the sink's mutex and
// copies the message into the ring), and its ring of 1000 messages formatted (last_formatted).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "../ring_bench_common.hpp"

namespace {

using namespace zrfl_ring_bench;

std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> ring;

void make_ring(const benchmark::State&)
{
    ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(ring_capacity);
    ring->set_pattern("%Y-%b-%d %H:%M:%S.%f %t %n %L %v");
}

void drop_ring(const benchmark::State&)
{
    ring.reset();
}

void ring_record(benchmark::State& state)
{
    const spdlog::details::log_msg msg(channel, spdlog::level::info, message);
    for (auto _ : state)
        ring->log(msg);
}

void ring_dump(benchmark::State& state)
{
    make_ring(state);
    const spdlog::details::log_msg msg(channel, spdlog::level::info, message);
    for (int i = 0; i < ring_capacity; ++i)
        ring->log(msg);
    for (auto _ : state) {
        std::vector<std::string> lines = ring->last_formatted();
        benchmark::DoNotOptimize(lines.data());
    }
    drop_ring(state);
}

BENCHMARK(ring_record)
    ->Name("ring_record/peer:spdlog_ringbuffer_sink_mt")
    ->Setup(make_ring)
    ->Teardown(drop_ring)
    ->Apply(record_runs);
BENCHMARK(ring_dump)->Name("ring_dump_1000/peer:spdlog_last_formatted")->Apply(dump_runs);

} // namespace
