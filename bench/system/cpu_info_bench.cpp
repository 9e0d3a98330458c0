// Reading the processor counts: a CpuInfo refresh (topology, affinity and clock, logged when
// enabled) against the counts the standard library and sysconf give, and the concurrency of a
// refreshed CpuInfo against std::thread::hardware_concurrency.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <new>
#include <thread>

#include "fl/system/cpu_info.hpp"

namespace {

namespace system = foundation::core::system;

void refresh_cpu_info(benchmark::State& state)
{
    system::CpuInfo info;
    for (auto _ : state) {
        info.refresh(std::nothrow);
        benchmark::DoNotOptimize(info.lCores());
    }
}
BENCHMARK(refresh_cpu_info)->Name("processor_counts/zrfl:CpuInfo::refresh");

void standard_counts(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::thread::hardware_concurrency());
        benchmark::DoNotOptimize(::sysconf(_SC_NPROCESSORS_CONF));
        benchmark::DoNotOptimize(::sysconf(_SC_NPROCESSORS_ONLN));
    }
}
BENCHMARK(standard_counts)->Name("processor_counts/peer:hardware_concurrency+sysconf");

void available_concurrency(benchmark::State& state)
{
    system::CpuInfo info;
    info.refresh(std::nothrow);
    for (auto _ : state) {
        benchmark::DoNotOptimize(&info);
        benchmark::DoNotOptimize(system::getAvailableConcurrency(info, true));
    }
}
BENCHMARK(available_concurrency)->Name("available_concurrency/zrfl:getAvailableConcurrency");

void hardware_concurrency(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(std::thread::hardware_concurrency());
}
BENCHMARK(hardware_concurrency)->Name("available_concurrency/peer:hardware_concurrency");

} // namespace
