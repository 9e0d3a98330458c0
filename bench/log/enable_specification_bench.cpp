/*
 * Measures applying a logging specification, a text that pairs channel patterns with event kinds,
 * to one channel name. The matching benchmarks parse their text before the timed loop, so they
 * count only the evaluation; the last benchmark times the parse alone. The precompiled variant
 * leaves out the building of the regular expressions, so its distance from the full evaluation
 * shows mainly what that building costs.
 */
#include <benchmark/benchmark.h>

#include <regex>
#include <vector>

#include "fl/log/enable_specification.hpp"

namespace {

namespace log = foundation::core::log;

// Of the ten entries, only the first and the ninth match the channel below.
const char ten_entries[]  = "fl::.*=info,warning;fl::log=all;fl::mem::.*=error;fl::process::.*=debug;"
                            "app::.*=warning;app::ui::.*=none;app::io=data,parameter;.*::detail::.*=fatal;"
                            "fl::system::CpuInfo=info;other=probe@debug";
const std::string channel = "fl::system::CpuInfo";

// What the administrator does for every logger when a specification is set: every expression is
// compiled anew and matched against the whole channel name.
void evaluate_ten_entries(benchmark::State& state)
{
    log::internal::enable_specification specification;
    log::internal::enable_specification::parse(ten_entries, specification);
    log::enable_mask_word word{0};
    for (auto _ : state)
        benchmark::DoNotOptimize(log::internal::evaluate_enable_specification(specification, channel, &word));
}

// The same matching with expressions compiled once beforehand.
void match_ten_precompiled(benchmark::State& state)
{
    log::internal::enable_specification specification;
    log::internal::enable_specification::parse(ten_entries, specification);
    // Filled in entry order, because the loop below uses one index for both an expression and its
    // mask.
    std::vector<std::regex> expressions;
    for (const auto& entry : specification.entries)
        expressions.emplace_back(entry.expression, std::regex::ECMAScript);
    for (auto _ : state) {
        std::uint32_t word = 0;
        // There is no break after a match: a later entry replaces the mask of an earlier one, so
        // here the ninth entry's "info" wins over the first's "info,warning".
        for (std::size_t i = 0; i < expressions.size(); ++i)
            if (std::regex_match(channel, expressions[i]))
                word = log::pack_enable_mask(specification.entries[i].mask.event_mask,
                                             specification.entries[i].mask.probe_mask);
        benchmark::DoNotOptimize(word);
    }
}

// An expression that backtracks without end in a plain backtracking engine: the bound of the
// work ends its evaluation.
void evaluate_hostile_expression(benchmark::State& state)
{
    log::internal::enable_specification specification;
    // Either alternative matches any character here and the channel has no X, so a plain
    // backtracking engine could try 2^19 paths over its 19 characters before giving up.
    log::internal::enable_specification::parse("(.|.)*X=info", specification);
    log::enable_mask_word word{0};
    for (auto _ : state) {
        // Caught inside the loop, so a regex_error ends one pass only and the cost of throwing it
        // is counted.
        try {
            benchmark::DoNotOptimize(
                log::internal::evaluate_enable_specification(specification, channel, &word));
        } catch (const std::regex_error&) {
        }
    }
}

void parse_ten_entries(benchmark::State& state)
{
    log::internal::enable_specification specification;
    for (auto _ : state) {
        log::internal::enable_specification::parse(ten_entries, specification);
        benchmark::DoNotOptimize(specification.entries.data());
    }
}

BENCHMARK(evaluate_ten_entries)->Name("enable_spec_evaluate_10/zrfl:evaluate_enable_specification");
BENCHMARK(match_ten_precompiled)->Name("enable_spec_evaluate_10/peer:std::regex_match_precompiled");
BENCHMARK(evaluate_hostile_expression)->Name("enable_spec_evaluate_hostile:evaluate_enable_specification");
BENCHMARK(parse_ten_entries)->Name("enable_spec_parse_10:enable_specification::parse");

} // namespace
