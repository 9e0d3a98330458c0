// Reading the processor counts: a CpuInfo refresh (topology, affinity and clock, logged when
// enabled) against what a caller gathers without it (the standard library's count, the scheduler's
// affinity and one parse of /proc/cpuinfo for the cores and the clock), and the concurrency of a
// refreshed CpuInfo against std::thread::hardware_concurrency.
#include <benchmark/benchmark.h>

#include <sched.h>

#include <fstream>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <utility>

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

// The facts a caller reads for itself: logical processors, the affinity count, physical cores
// (distinct "physical id" and "core id" pairs) and the highest "cpu MHz" of /proc/cpuinfo.
struct caller_counts {
    unsigned logical   = 0;
    int available      = 0;
    std::size_t cores  = 0;
    double highest_mhz = 0;
};

caller_counts count_as_a_caller_would()
{
    caller_counts counts;
    counts.logical = std::thread::hardware_concurrency();
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        counts.available = CPU_COUNT(&set);
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::set<std::pair<std::string, std::string>> cores;
    std::string line, physical;
    while (std::getline(cpuinfo, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : std::string();
        if (line.rfind("physical id", 0) == 0)
            physical = value;
        else if (line.rfind("core id", 0) == 0)
            cores.emplace(physical, value);
        else if (line.rfind("cpu MHz", 0) == 0)
            counts.highest_mhz = std::max(counts.highest_mhz, std::stod(value));
    }
    counts.cores = cores.size();
    return counts;
}

void caller_counts_peer(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(count_as_a_caller_would());
}
BENCHMARK(caller_counts_peer)->Name("processor_counts/peer:hardware_concurrency+sched_getaffinity+cpuinfo");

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
