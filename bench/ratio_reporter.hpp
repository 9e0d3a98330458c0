// A console reporter that also prints, at the end, how each of the library's hot paths compares
// with its peers. A pair is two benchmarks named "<pair>/zrfl:<ours>[/...]" and
// "<pair>/peer:<theirs>[/...]" with the same trailing parts (thread counts, arguments); one
// benchmark of ours may have several peers, each a row of the table. The ratio
// is ours over theirs, so below 1 means the library is faster. What is compared is the real time
// per iteration, or, for a benchmark that sets the counter "peak_rss_bytes", that counter. With
// repetitions, each side is its median (the "median" aggregate, also when only aggregates are
// reported, else the median of the repetitions); over several rounds (see main.cpp), the median
// of the rounds' values, and when both sides ran in every round, the range of the rounds' ratios.
//
// Peers that must not share the process with the library (a logging peer would share its core
// and sinks) live in programs of their own: such a program writes its results with
// write_results, and the program that compares reads them with read_results.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace zrfl_bench {

class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;
    void Finalize() override;

    // Whether Finalize prints the ratio table (by default it does).
    void print_table(bool print) noexcept { print_table_ = print; }

    // One line per benchmark of a pair, "<name>\t<value>\t<unit>". False when the file cannot be
    // written.
    bool write_results(const std::string& path) const;
    // Adds the results another program wrote. False when the file cannot be read.
    bool read_results(const std::string& path);

private:
    struct measured {
        std::vector<double> repetitions; // the compared value of each iteration run
        std::vector<double> medians;     // each "median" aggregate, and each value read
        bool is_bytes = false;
        double value() const;
        // The value of each round (of each repetition, when there is one round).
        const std::vector<double>& per_round() const { return medians.empty() ? repetitions : medians; }
    };
    std::map<std::string, measured> results_;
    bool print_table_ = true; // by benchmark name, without aggregate suffix
};

} // namespace zrfl_bench
