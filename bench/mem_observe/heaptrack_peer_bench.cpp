// The peer of the observed malloc/free pair: the same pair, run under heaptrack by
// zrfl_leaks_heaptrack_peer.
#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

void tracked_pair(benchmark::State& state)
{
    void* (*volatile allocate)(std::size_t) = &std::malloc;
    void (*volatile release)(void*)         = &std::free;
    for (auto _ : state)
        release(allocate(32));
}

BENCHMARK(tracked_pair)->Name("observed_malloc_free/peer:heaptrack")->Threads(1)->Threads(4)->UseRealTime();

} // namespace
