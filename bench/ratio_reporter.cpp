/*
 * Collects benchmark results by full run name and turns them into a table of ratios. Values enter
 * the shared map results_ either from ReportRuns, as the benchmarks finish, or from read_results,
 * which parses the lines that write_results produces. Finalize then splits each name into pair,
 * role and side, groups the peers under their pair and prints a row for each peer with a usable
 * value on both sides. Results must therefore be in the map before Finalize runs.
 */
#include "ratio_reporter.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace zrfl_bench {

namespace {

constexpr char peak_counter[] = "peak_rss_bytes";

struct pair_name {
    std::string key;  // the pair's name with the trailing parts
    std::string role; // "zrfl" or "peer"
    std::string side; // what that side measures
};

// False for a benchmark that belongs to no pair.
bool split_name(const std::string& name, pair_name& result)
{
    const std::size_t group_end = name.find('/');
    if (group_end == std::string::npos)
        return false;
    // With no second slash role_end is npos, and substr clamps the huge count to the end of the
    // name. "p/zrfl:f/1024" gives role "zrfl", side "f" and key "p/1024", the key that
    // "p/peer:g/1024" also gets.
    const std::size_t role_end = name.find('/', group_end + 1);
    const std::string role     = name.substr(group_end + 1, role_end - group_end - 1);
    if (role.rfind("zrfl:", 0) != 0 && role.rfind("peer:", 0) != 0)
        return false;
    result.role = role.substr(0, 4);
    result.side = role.substr(5);
    result.key  = name.substr(0, group_end) + (role_end == std::string::npos ? "" : name.substr(role_end));
    return true;
}

// The adjusted time is in the run's own unit, so dividing by the multiplier gives seconds first:
// 250 us / 1e6 * 1e9 = 250000 ns.
double compared_value(const benchmark::BenchmarkReporter::Run& run)
{
    const auto counter = run.counters.find(peak_counter);
    if (counter != run.counters.end())
        return counter->second.value;
    // In nanoseconds.
    return run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
}

// Takes a copy because it sorts. The -1 for an empty list makes Finalize skip the row.
double median_of(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace

double ratio_reporter::measured::value() const
{
    return medians.empty() ? median_of(repetitions) : median_of(medians);
}

void ratio_reporter::ReportRuns(const std::vector<Run>& runs)
{
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        if (run.error_occurred)
            continue;
        // The run's name without the aggregate's suffix, the same for every repetition.
        const std::string name = run.run_name.str();
        pair_name parts;
        if (!split_name(name, parts))
            continue;
        // Repetitions and later rounds of one benchmark share this name, so their values
        // accumulate in one entry, in the order they ran.
        measured& result = results_[name];
        result.is_bytes  = run.counters.count(peak_counter) != 0;
        if (run.run_type == Run::RT_Iteration)
            result.repetitions.push_back(compared_value(run));
        else if (run.aggregate_name == "median")
            result.medians.push_back(compared_value(run));
    }
}

bool ratio_reporter::write_results(const std::string& path) const
{
    std::ofstream out(path);
    for (const auto& [name, result] : results_)
        out << name << '\t' << result.value() << '\t' << (result.is_bytes ? "bytes" : "ns") << '\n';
    // Flushing first makes a late write error show in the stream state; a failed open gives false
    // too.
    return static_cast<bool>(out.flush());
}

bool ratio_reporter::read_results(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        return false;
    for (std::string line; std::getline(in, line);) {
        // The fields are found from the right, so a tab inside the name would stay part of the
        // name.
        const std::size_t unit = line.rfind('\t');
        const std::size_t tab  = unit == std::string::npos || unit == 0 ? unit : line.rfind('\t', unit - 1);
        if (tab == std::string::npos)
            continue;
        measured& result = results_[line.substr(0, tab)];
        result.medians.push_back(std::stod(line.substr(tab + 1, unit - tab - 1)));
        result.is_bytes = line.compare(unit + 1, std::string::npos, "bytes") == 0;
    }
    return true;
}

void ratio_reporter::Finalize()
{
    if (!print_table_) {
        ConsoleReporter::Finalize();
        return;
    }
    struct side {
        std::string name;
        // Stays -1 if no result fills this side, which marks it as missing.
        double value  = -1;
        bool is_bytes = false;
        std::vector<double> rounds;
    };
    struct group {
        side ours;
        std::map<std::string, side> peers;
    };
    std::map<std::string, group> pairs;
    for (const auto& [name, result] : results_) {
        pair_name parts;
        split_name(name, parts);
        group& pair  = pairs[parts.key];
        side& target = parts.role == "zrfl" ? pair.ours : pair.peers[parts.side];
        target       = side{parts.side, result.value(), result.is_bytes, result.per_round()};
    }
    std::printf("\n%-48s %-52s %14s %14s %8s %15s\n", "pair", "ours / peer", "ours", "peer", "ratio",
                "rounds' range");
    for (const auto& [key, pair] : pairs) {
        for (const auto& [peer_name, peer] : pair.peers) {
            if (pair.ours.value <= 0 || peer.value <= 0)
                continue;
            const std::string names = pair.ours.name + " / " + peer_name;
            // Both sides must reach 1e6 ns, since they share one unit: 2500000 and 4000000 print
            // as 2.5 and 4.0 ms, but 2500000 and 900000 stay in ns.
            const bool long_run     = !peer.is_bytes && pair.ours.value >= 1e6 && peer.value >= 1e6;
            const char* unit        = peer.is_bytes ? "MiB" : long_run ? "ms" : "ns";
            const double scale      = peer.is_bytes ? 1.0 / (1024 * 1024) : long_run ? 1e-6 : 1.0;
            std::printf("%-48s %-52s %11.1f %-2s %11.1f %-2s %8.3f", key.c_str(), names.c_str(),
                        pair.ours.value * scale, unit, peer.value * scale, unit,
                        pair.ours.value / peer.value);
            // Round by round, when both sides have one value per round.
            if (pair.ours.rounds.size() > 1 && pair.ours.rounds.size() == peer.rounds.size()) {
                double low = 0, high = 0;
                for (std::size_t i = 0; i < peer.rounds.size(); ++i) {
                    // Rounds are matched by position: ours 10 and 12 against 20 and 16 give 0.5
                    // and 0.75, the printed range. The first round sets both bounds.
                    const double ratio = pair.ours.rounds[i] / peer.rounds[i];
                    low                = i == 0 || ratio < low ? ratio : low;
                    high               = i == 0 || ratio > high ? ratio : high;
                }
                std::printf(" %6.3f-%-6.3f (%zu)", low, high, peer.rounds.size());
            }
            std::printf("\n");
        }
    }
    ConsoleReporter::Finalize();
}

} // namespace zrfl_bench
