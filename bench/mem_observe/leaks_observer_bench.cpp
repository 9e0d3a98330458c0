// A malloc/free pair observed by a recording leak observer: the memory-event library serves the
// heap and captures each allocation's stack, the administrator dispatches, the observer records
// and forgets the block. Beside it the same pair under heaptrack, in a program of its own.
//
// Both sides do one malloc and one free an iteration and unwind the same stack with libunwind's
// unw_backtrace: 11 frames of the benchmark's below the heap call at one thread (the memory-event
// library captures 12 and leaves out its own; heaptrack captures 13 with its two). Run with
// --zrfl_rounds=N: the peer and this program take turns, each side's value is the median of the
// rounds, and the table gives the range of the rounds' ratios.
#include <benchmark/benchmark.h>

#include <boost/shared_ptr.hpp>

#include <cstdlib>

#include "../peer_programs.hpp"
#include "fl/mem/leaks_observer.hpp"
#include "fl/mem/mobserver_admin.hpp"

namespace {

namespace mem    = foundation::core::mem;
namespace detail = foundation::core::mem::detail;
using observer   = detail::LeaksObserver<mem::MObserver_bypass_allocator>;

const zrfl_bench::peer_program heaptrack_peer("zrfl_leaks_heaptrack_peer");

// The process's administrator with one recording leak observer, kept for the process; null when
// the memory-event library does not serve the heap.
observer* recording_observer()
{
    static observer* const instance = []() -> observer* {
        auto* admin = new boost::shared_ptr<mem::MObserverAdmin>(mem::create_observer_admin(true));
        if (*admin == nullptr)
            return nullptr;
        auto* kept = new boost::shared_ptr<observer>(new observer);
        (*admin)->add(*kept);
        (*kept)->observe(true);
        return kept->get();
    }();
    return instance;
}

void observed_pair(benchmark::State& state)
{
    if (recording_observer() == nullptr) {
        state.SkipWithError("the memory-event library does not serve this program's heap");
        return;
    }
    void* (*volatile allocate)(std::size_t) = &std::malloc;
    void (*volatile release)(void*)         = &std::free;
    for (auto _ : state)
        release(allocate(32));
}

BENCHMARK(observed_pair)
    ->Name("observed_malloc_free/zrfl:leaks_observer")
    ->Threads(1)
    ->Threads(4)
    ->UseRealTime();

} // namespace
