#include <benchmark/benchmark.h>

#include <boost/make_shared.hpp>

#include <cstdlib>

#include "fl/mem/mobserver_admin.hpp"
#include "zrtev/tev.hpp"

extern "C" {
void* __libc_malloc(std::size_t size);
void __libc_free(void* block);
}

namespace {

namespace mem    = foundation::core::mem;
namespace detail = foundation::core::mem::detail;

// An observer that takes each event and does nothing with it.
class idle_observer : public mem::MObserverBase {
public:
    void malloc_pre(const tevEventArgs& args) override { benchmark::DoNotOptimize(args.size); }
};

void no_event_function(detail::tev_event_function) {}

// The process's administrator over the memory-event library's bypass functions, with one observer;
// the events are handed to it directly, not raised by the heap.
mem::MObserverAdmin& admin()
{
    static mem::MObserverAdmin* const instance = [] {
        detail::tev_entry_points points;
        points.set_event_fcnP = &no_event_function;
        points.malloc_bypass  = &tev_malloc_bypass;
        points.calloc_bypass  = &tev_calloc_bypass;
        points.realloc_bypass = &tev_realloc_bypass;
        points.free_bypass    = &tev_free_bypass;
        auto* kept = new boost::shared_ptr<mem::MObserverAdmin>(detail::create_observer_admin(points));
        (*kept)->add(boost::make_shared<idle_observer>());
        return kept->get();
    }();
    return *instance;
}

// One event per iteration on every thread of the run, each thread walking the hazard records from
// where `start` says.
template <detail::walk_start start>
void observed_event(benchmark::State& state)
{
    mem::MObserverAdmin& administrator = admin();
    const mem::MObserverEvent event{0, 0, {nullptr, 16, 0, nullptr, 0, nullptr, nullptr}};
    for (auto _ : state)
        administrator.dispatch(event, start);
}

BENCHMARK_TEMPLATE(observed_event, detail::walk_start::thread_hint)
    ->Name("observed_event/zrfl:walk_from_the_thread's_record")
    ->Threads(1)
    ->Threads(4)
    ->Threads(8)
    ->UseRealTime();
BENCHMARK_TEMPLATE(observed_event, detail::walk_start::first_record)
    ->Name("observed_event/peer:walk_from_the_shared_first_record")
    ->Threads(1)
    ->Threads(4)
    ->Threads(8)
    ->UseRealTime();

// A malloc/free pair with no event function registered: the memory-event library's cost to a
// process that does not observe, against the C library's heap called directly.
void idle_pair_through_the_library(benchmark::State& state)
{
    void* (*volatile allocate)(std::size_t) = &std::malloc;
    void (*volatile release)(void*)         = &std::free;
    for (auto _ : state)
        release(allocate(32));
}
void idle_pair_of_the_c_library(benchmark::State& state)
{
    void* (*volatile allocate)(std::size_t) = &__libc_malloc;
    void (*volatile release)(void*)         = &__libc_free;
    for (auto _ : state)
        release(allocate(32));
}

BENCHMARK(idle_pair_through_the_library)->Name("idle_malloc_free/zrfl:libzrtev");
BENCHMARK(idle_pair_of_the_c_library)->Name("idle_malloc_free/peer:glibc");

} // namespace
