#include <benchmark/benchmark.h>

#include <cstdlib>

#include "fl/diag/lazy_instance.hpp"

namespace {

// A singleton whose constructor is not a constant expression, so that the function-local static
// needs its guard, as the library's singletons would.
struct payload {
    payload() : value(std::rand()) {}
    int value;
};

foundation::core::diag::detail::lazy_instance<payload> holder;

// Each singleton has one accessor function; both accessors stay out of line, as they are in the
// library, so that the loop measures the accessor's call and check.
[[gnu::noinline]] payload& lazy_instance_accessor()
{
    return holder.get();
}

[[gnu::noinline]] payload& local_static_accessor()
{
    static payload object;
    return object;
}

template <payload& (*Accessor)()>
void singleton_get(benchmark::State& state)
{
    Accessor();
    for (auto _ : state)
        benchmark::DoNotOptimize(Accessor().value);
}

BENCHMARK_TEMPLATE(singleton_get, lazy_instance_accessor)
    ->Name("singleton_get/zrfl:lazy_instance")
    ->Threads(1)
    ->Threads(4)
    ->UseRealTime();
BENCHMARK_TEMPLATE(singleton_get, local_static_accessor)
    ->Name("singleton_get/peer:function_local_static")
    ->Threads(1)
    ->Threads(4)
    ->UseRealTime();

} // namespace
