// The memory manager's feature query once the manager is built, as managed pools ask it on every
// creation, beside what a caller would otherwise keep: a plain global flag.
#include <benchmark/benchmark.h>

#include "fl/mem/manager.hpp"

namespace {

namespace mem = foundation::core::mem;

bool pooling_flag = true;

void library_get_feature(benchmark::State& state)
{
    mem::manager::get_feature(mem::manager::feature::pooling); // builds the manager
    for (auto _ : state) {
        const bool on = mem::manager::get_feature(mem::manager::feature::pooling);
        benchmark::DoNotOptimize(on);
    }
}
BENCHMARK(library_get_feature)->Name("feature_query/zrfl:manager::get_feature");

void global_flag(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::ClobberMemory();
        const bool on = pooling_flag;
        benchmark::DoNotOptimize(on);
    }
}
BENCHMARK(global_flag)->Name("feature_query/peer:global bool");

} // namespace
