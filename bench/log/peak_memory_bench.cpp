// The peak memory that a million records logged as fast as one thread can add until they are
// written, alone in its process (zrfl_log_memory_bench), so that no earlier benchmark's memory
// hides it; one repetition, as a second one would reuse the first one's memory.
#include <benchmark/benchmark.h>

#include "zrfl_file_setup.hpp"

namespace {

using namespace zrfl_log_bench;

void peak_memory(benchmark::State& state)
{
    auto& setup = zrfl();
    for (auto _ : state) {
        setup.start();
        state.counters["peak_rss_bytes"] = static_cast<double>(peak_memory_of([&] {
            for (int i = 0; i < end_to_end_records; ++i)
                log_zrfl(setup.logger, i);
            setup.admin->flush();
        }));
        check_lines(state, setup.path, end_to_end_records);
        setup.stop();
    }
}

BENCHMARK(peak_memory)->Name("peak_memory_1m_records/zrfl:file_destination")->Apply(peak_memory_runs);

} // namespace
