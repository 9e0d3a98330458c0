// Finding "sh" along a PATH of 20 directories, the program in the last: which() against
// boost::process::search_path, as a caller would call each.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <boost/process/search_path.hpp>

#include "fl/process/executable_search.hpp"

namespace {

// A PATH of 19 empty directories and then the one holding sh, set while it lives (the previous
// value is restored after).
class twenty_entry_path {
public:
    twenty_entry_path()
    {
        const char* previous = std::getenv("PATH");
        had_previous_        = previous != nullptr;
        if (had_previous_)
            previous_ = previous;
        char pattern[] = "/tmp/zrfl-bench-path-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            std::abort();
        root_ = pattern;
        std::string path;
        for (int i = 0; i < 19; ++i) {
            const std::string directory = root_ + "/" + std::to_string(i);
            ::mkdir(directory.c_str(), 0755);
            path += directory + ":";
        }
        path += ::access("/usr/bin/sh", X_OK) == 0 ? "/usr/bin" : "/bin";
        ::setenv("PATH", path.c_str(), 1);
    }
    ~twenty_entry_path()
    {
        if (had_previous_)
            ::setenv("PATH", previous_.c_str(), 1);
        else
            ::unsetenv("PATH");
        (void)std::system(("rm -rf '" + root_ + "'").c_str());
    }

private:
    std::string root_;
    std::string previous_;
    bool had_previous_ = false;
};

// which() reads PATH once per process: this must be the process's first search.
void which_sh(benchmark::State& state)
{
    const twenty_entry_path path;
    const boost::optional<std::string> found = foundation::core::process::which("sh");
    if (!found)
        state.SkipWithError("sh was not found along the benchmark's PATH");
    for (auto _ : state)
        benchmark::DoNotOptimize(foundation::core::process::which("sh"));
}
BENCHMARK(which_sh)->Name("which_sh_20_entries/zrfl:which");

void search_path_sh(benchmark::State& state)
{
    const twenty_entry_path path;
    if (boost::process::search_path("sh").empty())
        state.SkipWithError("sh was not found along the benchmark's PATH");
    for (auto _ : state)
        benchmark::DoNotOptimize(boost::process::search_path("sh"));
}
BENCHMARK(search_path_sh)->Name("which_sh_20_entries/peer:boost::process::search_path");

} // namespace
