// What the logging benchmarks of the library and of its peers (each in a program of its own) share:
// the record counts, the record's text, files, the line check and the peak memory measure.
#pragma once

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace zrfl_log_bench {

// Records per thread of a caller-side run: at 8 threads they stay below the library's default
// queue bound (and within spdlog's queue), so that no caller waits for a writer.
constexpr int caller_records = 12000;
// Records of an end-to-end run, split over its threads, and of the peak memory run.
constexpr int end_to_end_records = 1000000;

// The text of record `i`; every line written ends with the suffix.
constexpr char record_format_prefix[] = "record number ";
constexpr char record_suffix[]        = " of the benchmark";

inline std::string bench_file(const char* name)
{
    return "/tmp/zrfl-bench-" + std::to_string(::getpid()) + "-" + name + ".log";
}

// Lines of the file that end with the record suffix.
inline std::int64_t record_lines(const std::string& path)
{
    std::ifstream file(path);
    std::int64_t count     = 0;
    const std::string tail = record_suffix;
    for (std::string line; std::getline(file, line);)
        count +=
            line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    return count;
}

// Runs `log(i)` for `records` records split over `threads` threads (records of thread t:
// t, t + threads, ...), and returns when every thread has ended.
inline void log_on_threads(int threads, int records, const std::function<void(int)>& log)
{
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t)
        running.emplace_back([&, t] {
            for (int i = t; i < records; i += threads)
                log(i);
        });
    for (std::thread& thread : running)
        thread.join();
}

// Marks the run failed unless the file holds exactly `expected` records.
inline void check_lines(benchmark::State& state, const std::string& path, std::int64_t expected)
{
    const std::int64_t found = record_lines(path);
    if (found != expected)
        state.SkipWithError(
            ("the file holds " + std::to_string(found) + " of " + std::to_string(expected) + " records")
                .c_str());
}

// A field of /proc/self/status in bytes ("VmHWM", "VmRSS").
inline std::int64_t status_bytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    const std::string wanted = std::string(field) + ":";
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, wanted.size(), wanted) == 0)
            return std::stoll(line.substr(wanted.size())) * 1024;
    return 0;
}

// The peak resident memory that `run` adds to the process: the peak is reset first (which the
// kernel offers through clear_refs), and the resident size then is the base.
inline std::int64_t peak_memory_of(const std::function<void()>& run)
{
    {
        std::ofstream("/proc/self/clear_refs") << "5";
    }
    const std::int64_t base = status_bytes("VmRSS");
    run();
    return status_bytes("VmHWM") - base;
}

// The options of the runs of each kind, for Benchmark::Apply: caller side at 1 and 8 threads, end
// to end at 1, 4 and 8 threads, and the peak memory once (a second repetition would reuse the
// first one's memory).
inline void caller_side_runs(benchmark::internal::Benchmark* runs)
{
    runs->Iterations(caller_records)->Threads(1)->Threads(8)->UseRealTime();
}

inline void end_to_end_runs(benchmark::internal::Benchmark* runs)
{
    runs->Arg(1)->Arg(4)->Arg(8)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
}

inline void peak_memory_runs(benchmark::internal::Benchmark* runs)
{
    runs->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}

// The end of an end-to-end iteration, untimed: the file holds every record, and goes.
inline void end_iteration(benchmark::State& state, const std::string& path)
{
    state.PauseTiming();
    check_lines(state, path, end_to_end_records);
    std::remove(path.c_str());
    state.ResumeTiming();
}

} // namespace zrfl_log_bench
