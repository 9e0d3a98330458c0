// The choice of symboliser: elfutils (libdw), which the platform layer uses, against GCC's
// libbacktrace, on the same frames of a deep stack, warm (tables read).
#include <backtrace.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <string>

#include "fl/diag/stacktrace.hpp"
#include "zrpal/windows.hpp"

namespace {

using foundation::core::diag::basic_stacktrace;

// Kept out of line so that each level has a stack frame of its own; depths 30 down to 0 make 31 of
// them, more than the 24 a trace holds.
__attribute__((noinline)) void descend_for_lookup(int depth, const std::function<void()>& at_depth)
{
    if (depth <= 0)
        at_depth();
    else
        descend_for_lookup(depth - 1, at_depth);
    // Work left after the recursive call stops it from becoming a tail call, which would fold the
    // nested frames into one.
    benchmark::DoNotOptimize(depth);
}

const basic_stacktrace<24>& frames_to_look_up()
{
    // Captured once, on first use, so both benchmarks look up the same addresses.
    static const basic_stacktrace<24> trace = [] {
        basic_stacktrace<24> t(0, false);
        descend_for_lookup(30, [&] { t.capture(0); });
        return t;
    }();
    return trace;
}

void lookup_libdw(benchmark::State& state)
{
    const basic_stacktrace<24>& trace = frames_to_look_up();
    // SYMBOL_INFO ends in the start of its name array, and the name runs on past the struct into
    // the extra 2000 bytes. A raw byte array has no suitable alignment by itself, hence the
    // alignas.
    alignas(SYMBOL_INFO) unsigned char storage[sizeof(SYMBOL_INFO) + 2000];
    auto* symbol = reinterpret_cast<SYMBOL_INFO*>(storage);
    SymInitialize(GetCurrentProcess(), nullptr, TRUE);
    int named = 0;
    for (auto _ : state) {
        // Reset on each pass, so the counter reports the frames named in one pass and not a sum
        // over iterations.
        named = 0;
        for (const void* frame : trace) {
            // Both fields are inputs to SymFromAddr: the size of the fixed part and the room for
            // the name.
            symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
            symbol->MaxNameLen   = 2000;
            named += SymFromAddr(GetCurrentProcess(), reinterpret_cast<DWORD64>(frame), nullptr, symbol);
        }
    }
    SymCleanup(GetCurrentProcess());
    state.counters["named"] = named;
}

struct syminfo_result {
    int named = 0;
};

void lookup_libbacktrace(benchmark::State& state)
{
    const basic_stacktrace<24>& trace = frames_to_look_up();
    // Static because libbacktrace has no call to free a state; the 1 lets several threads use it.
    static backtrace_state* const bt  = backtrace_create_state(nullptr, 1, nullptr, nullptr);
    syminfo_result result;
    for (auto _ : state) {
        result.named = 0;
        for (const void* frame : trace)
            backtrace_syminfo(
                bt, reinterpret_cast<std::uintptr_t>(frame),
                [](void* data, std::uintptr_t, const char* name, std::uintptr_t, std::uintptr_t) {
                    // The name is null when no symbol covers the address, so each frame adds 1 or
                    // 0.
                    static_cast<syminfo_result*>(data)->named += name != nullptr;
                },
                [](void*, const char*, int) {}, &result);
    }
    state.counters["named"] = result.named;
}

BENCHMARK(lookup_libdw)->Name("symbol_lookup_24/zrfl:SymFromAddr(libdw)");
BENCHMARK(lookup_libbacktrace)->Name("symbol_lookup_24/peer:libbacktrace backtrace_syminfo");

} // namespace
