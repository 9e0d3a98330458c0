// The first symbolic listing in a process: each iteration runs first_listing_probe once, for the
// library and for its peer, and takes the time the probe measured around the listing alone (the
// start of the process is not counted).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

extern char** environ;

namespace {

// The nanoseconds the probe reports for `mode`, or a negative number when it fails.
double probe_nanoseconds(const char* mode)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    char program[] = ZRFL_FIRST_LISTING_PROBE;
    char mode_arg[16];
    std::snprintf(mode_arg, sizeof mode_arg, "%s", mode);
    char* argv[]     = {program, mode_arg, nullptr};
    pid_t child      = 0;
    const int failed = posix_spawn(&child, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char chunk[256];
    for (ssize_t n; !failed && (n = ::read(out[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    if (failed || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return std::stod(text);
}

void first_listing(benchmark::State& state, const char* mode)
{
    for (auto _ : state) {
        const double ns = probe_nanoseconds(mode);
        if (ns < 0) {
            state.SkipWithError("the probe failed");
            return;
        }
        state.SetIterationTime(ns / 1e9);
    }
}

BENCHMARK_CAPTURE(first_listing, zrfl, "zrfl")
    ->Name("first_symbolic_listing_24/zrfl:format(symbolic)")
    ->UseManualTime()
    ->Iterations(30);
BENCHMARK_CAPTURE(first_listing, peer, "peer")
    ->Name("first_symbolic_listing_24/peer:libdwfl session+lookups")
    ->UseManualTime()
    ->Iterations(30);

} // namespace
