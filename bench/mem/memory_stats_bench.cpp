// The page size and the process statistics beside what a caller would use instead: sysconf for
// the page size (the library's answer should stay under 20 ns), and glibc's mallinfo2 for how much
// the process holds.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include "fl/mem/memory_stats.hpp"
#include "fl/mem/system_memory.hpp"

namespace {

namespace mem = foundation::core::mem;

void library_page_size(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(mem::get_page_size());
}
BENCHMARK(library_page_size)->Name("page_size/zrfl:get_page_size");

void sysconf_page_size(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(::sysconf(_SC_PAGESIZE));
}
BENCHMARK(sysconf_page_size)->Name("page_size/peer:sysconf");

void library_stats(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(mem::stats::GetStats().GetAlloced());
}
BENCHMARK(library_stats)->Name("process_memory/zrfl:stats::GetStats");

void malloc_info(benchmark::State& state)
{
    for (auto _ : state) {
        const struct mallinfo2 info = ::mallinfo2();
        benchmark::DoNotOptimize(info.uordblks + info.hblkhd);
    }
}
BENCHMARK(malloc_info)->Name("process_memory/peer:mallinfo2");

} // namespace
