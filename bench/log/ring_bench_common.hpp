// What the ring-buffer benchmarks of the library and of spdlog (in a program of its own) share:
// the ring's capacity, the runs, the record's channel and message.
#pragma once

#include <benchmark/benchmark.h>

namespace zrfl_ring_bench {

// The administrator's default ring capacity.
constexpr int ring_capacity = 1000;
// Ready records each thread cycles through, so that threads do not share a record's reference count.
constexpr int records_per_thread = 64;

constexpr char channel[] = "foundation::core::system::CpuInfo";
constexpr char message[] = " details.pCores=8 lCores=16 maxMHz=4700";

// One record into the ring, at 1, 4 and 8 threads.
inline void record_runs(benchmark::internal::Benchmark* runs)
{
    runs->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
}

// Dumping a full ring as text.
inline void dump_runs(benchmark::internal::Benchmark* runs)
{
    runs->Unit(benchmark::kMicrosecond);
}

} // namespace zrfl_ring_bench
