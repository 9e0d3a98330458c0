#include <benchmark/benchmark.h>

#include <stdexcept>

#include "fl/diag/terminate.hpp"
#include "fl/test/terminate_handler.hpp"

namespace {

// A failed check in a test: the library's test-mode termination, caught and recognised by its
// message, beside the exception a test would otherwise throw for a broken invariant.
[[gnu::noinline]] void failing_check_terminate()
{
    foundation::core::diag::terminate("invariant broken", "bench/check", 1, __PRETTY_FUNCTION__);
}

[[gnu::noinline]] void failing_check_logic_error()
{
    throw std::logic_error("invariant broken");
}

void test_mode_failure_terminate(benchmark::State& state)
{
    const foundation::core::test::terminate_handler guard;
    for (auto _ : state) {
        try {
            failing_check_terminate();
        } catch (...) {
            benchmark::DoNotOptimize(foundation::core::test::terminate_handled("invariant broken"));
        }
    }
}

void test_mode_failure_logic_error(benchmark::State& state)
{
    for (auto _ : state) {
        try {
            failing_check_logic_error();
        } catch (const std::logic_error& e) {
            benchmark::DoNotOptimize(e.what());
        }
    }
}

BENCHMARK(test_mode_failure_terminate)->Name("test_mode_failure/zrfl:terminate_handled");
BENCHMARK(test_mode_failure_logic_error)->Name("test_mode_failure/peer:std_logic_error");

} // namespace
