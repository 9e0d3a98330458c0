#include <benchmark/benchmark.h>

#include <mutex>

#include "fl/diag/windows/safe_mutex.hpp"

namespace {

// One lock/unlock pair per iteration on a mutex shared by all threads of the run: uncontended at
// one thread, contended at four.
template <class Mutex>
void lock_unlock(benchmark::State& state)
{
    static Mutex mutex;
    for (auto _ : state) {
        mutex.lock();
        benchmark::ClobberMemory();
        mutex.unlock();
    }
}

BENCHMARK_TEMPLATE(lock_unlock, foundation::core::diag::windows::safe_mutex)
    ->Name("mutex_lock_unlock/zrfl:safe_mutex")
    ->Threads(1)
    ->Threads(4)
    ->UseRealTime();
BENCHMARK_TEMPLATE(lock_unlock, std::recursive_mutex)
    ->Name("mutex_lock_unlock/peer:std::recursive_mutex")
    ->Threads(1)
    ->Threads(4)
    ->UseRealTime();

} // namespace
