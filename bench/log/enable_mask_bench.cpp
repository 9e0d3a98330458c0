#include <benchmark/benchmark.h>

#include <memory>

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include "fl/log/logging_event_types.hpp"

namespace {

namespace log = foundation::core::log;

// The test a logging call makes before it builds anything, for a disabled kind: one load of the
// logger's mask word, one AND, one test.
void disabled_record_mask_word(benchmark::State& state)
{
    static log::enable_mask_word word{log::pack_enable_mask(512 | 256, 0)};
    for (auto _ : state) {
        benchmark::DoNotOptimize(&word);
        benchmark::DoNotOptimize(log::is_enabled(word, log::logging_event_types::debug));
    }
}

void disabled_record_spdlog(benchmark::State& state)
{
    static const auto logger =
        std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::null_sink_mt>());
    logger->set_level(spdlog::level::warn);
    spdlog::logger* const target = logger.get();
    for (auto _ : state) {
        benchmark::DoNotOptimize(target);
        benchmark::DoNotOptimize(target->should_log(spdlog::level::debug));
    }
}

BENCHMARK(disabled_record_mask_word)
    ->Name("disabled_record/zrfl:enable_mask_word")
    ->Threads(1)
    ->Threads(4)
    ->UseRealTime();
BENCHMARK(disabled_record_spdlog)
    ->Name("disabled_record/peer:spdlog::should_log")
    ->Threads(1)
    ->Threads(4)
    ->UseRealTime();

} // namespace
