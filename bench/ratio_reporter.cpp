#include "ratio_reporter.hpp"

#include <cstdio>

namespace zrfl_bench {

void ratio_reporter::ReportRuns(const std::vector<Run>& runs)
{
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        if (run.run_type != Run::RT_Iteration || run.error_occurred)
            continue;
        const std::string name      = run.benchmark_name();
        const std::size_t group_end = name.find('/');
        if (group_end == std::string::npos)
            continue;
        const std::size_t role_end = name.find('/', group_end + 1);
        const std::string role     = name.substr(group_end + 1, role_end - group_end - 1);
        const std::string rest     = role_end == std::string::npos ? "" : name.substr(role_end);
        const std::string key      = name.substr(0, group_end) + rest;
        side* target               = nullptr;
        if (role.rfind("zrfl:", 0) == 0)
            target = &pairs_[key].ours;
        else if (role.rfind("peer:", 0) == 0)
            target = &pairs_[key].peer;
        if (target == nullptr)
            continue;
        target->name      = role.substr(5);
        target->real_time = run.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
}

void ratio_reporter::Finalize()
{
    std::printf("\n%-48s %-36s %8s\n", "pair", "ours / peer", "ratio");
    for (const auto& [key, sides_of] : pairs_) {
        if (sides_of.ours.real_time <= 0 || sides_of.peer.real_time <= 0)
            continue;
        const std::string sides = sides_of.ours.name + " / " + sides_of.peer.name;
        std::printf("%-48s %-36s %8.3f\n", key.c_str(), sides.c_str(),
                    sides_of.ours.real_time / sides_of.peer.real_time);
    }
    ConsoleReporter::Finalize();
}

} // namespace zrfl_bench
