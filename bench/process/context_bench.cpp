// Copying the settings of a launch with 100 environment variables: a context against the
// environment of Boost.Process, which is what a caller of that library copies instead.
#include <benchmark/benchmark.h>

#include <string>

#include <boost/process/environment.hpp>

#include "fl/process/context.hpp"

namespace {

std::string variable_name(int i)
{
    return "ZRFL_BENCH_VARIABLE_" + std::to_string(i);
}

std::string variable_value(int i)
{
    return "/opt/some/longer/value/of/variable/" + std::to_string(i) + ":/usr/local/bin";
}

void copy_context(benchmark::State& state)
{
    foundation::core::process::context source;
    source.environment().clear();
    for (int i = 0; i < 100; ++i)
        source.environment()[variable_name(i)] = variable_value(i);
    for (auto _ : state) {
        foundation::core::process::context copy(source);
        benchmark::DoNotOptimize(&copy);
    }
}
BENCHMARK(copy_context)->Name("copy_100_variables/zrfl:context");

void copy_boost_environment(benchmark::State& state)
{
    boost::process::environment source;
    for (int i = 0; i < 100; ++i)
        source[variable_name(i)] = variable_value(i);
    for (auto _ : state) {
        boost::process::environment copy(source);
        benchmark::DoNotOptimize(&copy);
    }
}
BENCHMARK(copy_boost_environment)->Name("copy_100_variables/peer:boost::process::environment");

} // namespace
