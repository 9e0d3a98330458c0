// What the record path itself costs: the library's logger and its asynchronous sink over a backend
// that discards every record (nothing formatted, nothing written), beside Boost.Log alone doing the
// same in a program of its own (peers/boost_log_floor_bench.cpp). Caller side and end to end.
#include <benchmark/benchmark.h>

#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/make_shared.hpp>

#include "../peer_programs.hpp"
#include "fl/log/windows/asynchronous_sink.hpp"
#include "zrfl_file_setup.hpp"

namespace {

using namespace zrfl_log_bench;

const zrfl_bench::peer_program boost_floor("zrfl_log_boost_floor_bench");

struct discarding_backend : boost::log::sinks::basic_sink_backend<boost::log::sinks::concurrent_feeding> {
    void consume(const boost::log::record_view&) {}
};
using discarding_sink = log::internal::windows::asynchronous_sink<discarding_backend>;

struct floor_setup {
    boost::shared_ptr<log::detail::testable_admin> admin = log::detail::testable_admin::get();
    log::diagnostic_logger logger{"bench"};
    boost::shared_ptr<discarding_sink> sink;
    floor_setup() { admin->set_enable_specification("bench=info"); }
};

floor_setup& floor()
{
    static floor_setup setup;
    return setup;
}

void start(const benchmark::State&)
{
    floor().sink = discarding_sink::create(boost::make_shared<discarding_backend>());
    floor().admin->add_sink(floor().sink);
    // As the file benchmarks do, and the peer: the heap's first use is paid here, for every run.
    for (int i = 0; i < 8 * caller_records; ++i)
        log_zrfl(floor().logger, i);
    floor().admin->flush();
}

void stop(const benchmark::State&)
{
    floor().admin->flush();
    floor().admin->remove_sink(floor().sink);
    floor().sink->stop();
    floor().sink.reset();
}

void discarded_record(benchmark::State& state)
{
    auto& setup = floor();
    int i       = 0;
    for (auto _ : state)
        log_zrfl(setup.logger, ++i);
}

void discarded_records_end_to_end(benchmark::State& state)
{
    auto& setup = floor();
    for (auto _ : state) {
        log_on_threads(static_cast<int>(state.range(0)), end_to_end_records,
                       [&](int i) { log_zrfl(setup.logger, i); });
        setup.admin->flush();
    }
    state.SetItemsProcessed(state.iterations() * end_to_end_records);
}

BENCHMARK(discarded_record)
    ->Name("record_floor/zrfl:discarding_sink")
    ->Setup(start)
    ->Teardown(stop)
    ->Apply(caller_side_runs);
BENCHMARK(discarded_records_end_to_end)
    ->Name("record_floor_end_to_end/zrfl:discarding_sink")
    ->Setup(start)
    ->Teardown(stop)
    ->Apply(end_to_end_runs);

} // namespace
