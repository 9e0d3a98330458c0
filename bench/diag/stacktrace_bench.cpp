#include <benchmark/benchmark.h>
#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <typeinfo>
#include <utility>

#include "fl/diag/demangle.hpp"
#include "fl/diag/stacktrace.hpp"
#include "fl/diag/thread_context.hpp"

namespace {

using foundation::core::diag::basic_stacktrace;

// Runs `at_depth` from `depth` nested calls of a static function, so that the stack is deep and its
// frames are named only by a full symbol table.
__attribute__((noinline)) void descend(int depth, const std::function<void()>& at_depth)
{
    if (depth <= 0)
        at_depth();
    else
        descend(depth - 1, at_depth);
    benchmark::DoNotOptimize(depth);
}

// capture(0) of a 48-frame trace at a depth of about 40 frames, against the C library's backtrace().
void capture_library(benchmark::State& state)
{
    descend(36, [&] {
        basic_stacktrace<48> trace(0, false);
        for (auto _ : state) {
            trace.capture(0);
            benchmark::DoNotOptimize(trace.size());
        }
        state.counters["frames"] = static_cast<double>(trace.size());
    });
}

void capture_peer(benchmark::State& state)
{
    descend(36, [&] {
        void* frames[48];
        int count = 0;
        for (auto _ : state) {
            count = backtrace(frames, 48);
            benchmark::DoNotOptimize(frames[0]);
        }
        state.counters["frames"] = count;
    });
}

BENCHMARK(capture_library)->Name("stack_capture/zrfl:basic_stacktrace<48>::capture");
BENCHMARK(capture_peer)->Name("stack_capture/peer:backtrace()");

// A walk of 48 frames from a thread context taken at a depth of about 40 frames, against the
// capture of the calling thread at the same depth.
void walk_from_context(benchmark::State& state)
{
    descend(36, [&] {
        const foundation::core::diag::thread_context context;
        std::size_t frames = 0;
        for (auto _ : state) {
            const basic_stacktrace<48> trace(context, 0);
            frames = trace.size();
            benchmark::DoNotOptimize(frames);
        }
        state.counters["frames"] = static_cast<double>(frames);
    });
}

BENCHMARK(walk_from_context)->Name("stack_walk_from_context/zrfl:basic_stacktrace<48>(thread_context)");
BENCHMARK(capture_library)->Name("stack_walk_from_context/peer:basic_stacktrace<48>::capture");

// The same 24 frames of a deep stack, for both listings.
const basic_stacktrace<24>& frames_to_list()
{
    static const basic_stacktrace<24> trace = [] {
        basic_stacktrace<24> t(0, false);
        descend(30, [&] { t.capture(0); });
        return t;
    }();
    return trace;
}

std::size_t count_named_descends(const std::string& text)
{
    std::size_t count = 0;
    for (std::size_t at = text.find("descend("); at != std::string::npos; at = text.find("descend(", at + 1))
        ++count;
    return count;
}

// A warm symbolic listing of 24 frames, against backtrace_symbols() on the same frames.
void symbolic_listing_library(benchmark::State& state)
{
    const basic_stacktrace<24>& trace = frames_to_list();
    std::ostringstream out;
    trace.format(out, nullptr); // warm
    for (auto _ : state) {
        out.str(std::string());
        trace.format(out, nullptr);
        benchmark::DoNotOptimize(out.tellp());
    }
    state.counters["static_functions_named"] = static_cast<double>(count_named_descends(out.str()));
}

void symbolic_listing_peer(benchmark::State& state)
{
    const basic_stacktrace<24>& trace = frames_to_list();
    void* frames[24];
    std::memcpy(frames, &trace[0], trace.size() * sizeof(void*));
    const int count = static_cast<int>(trace.size());
    std::string text;
    for (auto _ : state) {
        char** lines = backtrace_symbols(frames, count);
        benchmark::DoNotOptimize(lines);
        if (state.iterations() == 1 || text.empty())
            for (int i = 0; i < count; ++i)
                text += std::string(lines[i]) + "\n";
        std::free(lines);
    }
    state.counters["static_functions_named"] = static_cast<double>(count_named_descends(text));
}

BENCHMARK(symbolic_listing_library)->Name("symbolic_listing_24/zrfl:format(symbolic)");
BENCHMARK(symbolic_listing_peer)->Name("symbolic_listing_24/peer:backtrace_symbols()");

// Demangling a type name, against the runtime's demangler called as a caller would.
template <class T>
struct sample_template {
};

const char* sample_name()
{
    return typeid(sample_template<std::pair<std::string, long>>).name();
}

void demangle_library(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(foundation::core::diag::detail::demangle_typeid_name(sample_name(), false));
}

void demangle_peer(benchmark::State& state)
{
    for (auto _ : state) {
        int status = 0;
        char* text = abi::__cxa_demangle(sample_name(), nullptr, nullptr, &status);
        benchmark::DoNotOptimize(std::string(text));
        std::free(text);
    }
}

BENCHMARK(demangle_library)
    ->Name("demangle_type_name/zrfl:demangle_typeid_name")
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();
BENCHMARK(demangle_peer)
    ->Name("demangle_type_name/peer:abi::__cxa_demangle")
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

} // namespace
