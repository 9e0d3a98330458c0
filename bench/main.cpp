// The main of every benchmark program. Besides Google Benchmark's flags it takes:
//   --zrfl_results_out=FILE  writes the pairs' results to FILE (what a peer program is run with)
//   --zrfl_no_peers          runs no peer program
//   --zrfl_rounds=N          runs the peer programs and this program's benchmarks N times in
//                            turn (default 1); each side's value is the median of the rounds
// Peer programs are run in their own processes before this program's benchmarks of each round,
// with the same benchmark flags.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "peer_programs.hpp"
#include "ratio_reporter.hpp"

extern char** environ;

namespace zrfl_bench {

namespace {

std::vector<std::string>& registered_peers()
{
    static std::vector<std::string> peers;
    return peers;
}

std::string program_directory()
{
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return ".";
    const std::string self(path, static_cast<std::size_t>(length));
    return self.substr(0, self.rfind('/'));
}

// Runs `program` with `arguments`; false when it could not run or did not exit with 0.
bool run_program(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::fflush(stdout);
    pid_t child = 0;
    if (::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool take_flag(const char* argument, const char* name, std::string& value)
{
    const std::size_t length = std::strlen(name);
    if (std::strncmp(argument, name, length) != 0 || argument[length] != '=')
        return false;
    value = argument + length + 1;
    return true;
}

} // namespace

peer_program::peer_program(const char* file_name)
{
    registered_peers().push_back(file_name);
}

const std::vector<std::string>& peer_programs()
{
    return registered_peers();
}

} // namespace zrfl_bench

int main(int argc, char** argv)
{
    std::string results_out;
    std::string rounds_text = "1";
    bool peers              = true;
    std::vector<char*> kept{argv[0]};
    std::vector<std::string> forwarded;
    for (int i = 1; i < argc; ++i) {
        if (zrfl_bench::take_flag(argv[i], "--zrfl_results_out", results_out) ||
            zrfl_bench::take_flag(argv[i], "--zrfl_rounds", rounds_text))
            continue;
        if (std::strcmp(argv[i], "--zrfl_no_peers") == 0) {
            peers = false;
            continue;
        }
        kept.push_back(argv[i]);
        forwarded.push_back(argv[i]);
    }
    int kept_count = static_cast<int>(kept.size());
    kept.push_back(nullptr);
    benchmark::Initialize(&kept_count, kept.data());
    if (benchmark::ReportUnrecognizedArguments(kept_count, kept.data()))
        return 1;
    const int rounds = std::max(1, std::atoi(rounds_text.c_str()));
    zrfl_bench::ratio_reporter reporter;
    const std::string directory    = zrfl_bench::program_directory();
    const std::string peer_results = "/tmp/zrfl-bench-peer-" + std::to_string(::getpid()) + ".results";
    for (int round = 0; round < rounds; ++round) {
        if (peers && results_out.empty()) {
            for (const std::string& peer : zrfl_bench::peer_programs()) {
                std::vector<std::string> arguments = forwarded;
                arguments.push_back("--zrfl_no_peers");
                arguments.push_back("--zrfl_results_out=" + peer_results);
                if (!zrfl_bench::run_program(directory + "/" + peer, arguments) ||
                    !reporter.read_results(peer_results))
                    std::fprintf(stderr, "the peer program %s failed\n", peer.c_str());
                std::remove(peer_results.c_str());
            }
        }
        reporter.print_table(results_out.empty() && round + 1 == rounds);
        benchmark::RunSpecifiedBenchmarks(&reporter);
    }
    if (!results_out.empty() && !reporter.write_results(results_out))
        return 1;
    benchmark::Shutdown();
    return 0;
}
