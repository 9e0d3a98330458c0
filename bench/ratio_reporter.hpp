// A console reporter that also prints, at the end, how each of the library's hot paths compares
// with its peer. A pair is two benchmarks named "<pair>/zrfl:<ours>[/...]" and
// "<pair>/peer:<theirs>[/...]" with the same trailing parts (thread counts, arguments); the ratio
// is ours over theirs in real time per iteration, so below 1 means the library is faster.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace zrfl_bench {

class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;
    void Finalize() override;

private:
    struct side {
        std::string name;
        double real_time       = 0; // per iteration, in the run's time unit
        double unit_multiplier = 1;
    };
    struct pair {
        side ours;
        side peer;
    };
    std::map<std::string, pair> pairs_;
};

} // namespace zrfl_bench
