// The leak-debug functions over a tally of 10,000 call sites: counting and tagging beside the
// session snapshot it is built on (what a caller of leak sessions would take instead). This program
// is linked with the memory-event library ahead of the C library, so that leak checking is
// available; the call sites are made by handing the administrator allocation events with frames of
// their own.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fl/mem/leaks_debug.hpp"
#include "fl/mem/leaks_session.hpp"
#include "fl/mem/mobserver_admin.hpp"

namespace {

namespace mem   = foundation::core::mem;
namespace leaks = foundation::core::mem::leaks;

constexpr std::size_t call_sites = 10000;
constexpr std::size_t depth      = 12;

struct tally {
    std::unique_ptr<leaks::Session> peer;
    bool available = false;
};

// The leak-debug session and a session of its own, both with the same 10,000 call sites.
tally& fed_tally()
{
    static tally* const instance = [] {
        auto* t = new tally;
        ::setenv("VELDAR_MEM_MGR", "leakcheck", 1);
        ::unsetenv("VELDAR_MLEAKS_DUMP_FILE");
        if (!leaks::is_enabled())
            return t;
        t->peer = leaks::Session::Create();
        t->peer->observe(true);
        utMemDebugClearMarker();
        std::vector<const void*> frames(depth);
        for (std::size_t site = 0; site < call_sites; ++site) {
            for (std::size_t f = 0; f < depth; ++f)
                frames[f] = reinterpret_cast<const void*>(0x400000 + f * 0x1000 + (f == 0 ? site * 16 : 0));
            mem::MObserverEvent event{};
            event.kind             = 0;
            event.phase            = 1;
            event.args.size        = 32;
            event.args.out_pointer = reinterpret_cast<void*>(0x7f0000000000 + site * 64);
            event.args.frame_count = depth;
            event.args.frames = const_cast<void* const*>(reinterpret_cast<const void* const*>(frames.data()));
            mem::detail::dispatch_event(&event);
        }
        t->available = true;
        return t;
    }();
    return *instance;
}

void count_and_tag(benchmark::State& state)
{
    if (!fed_tally().available) {
        state.SkipWithError("leak checking is not available");
        return;
    }
    unsigned int* counts = nullptr;
    for (auto _ : state)
        benchmark::DoNotOptimize(utMemDebugCountAndTag(&counts));
    state.counters["call_sites"] = static_cast<double>(utMemDebugCountTagged(&counts));
}

void session_snapshot(benchmark::State& state)
{
    tally& t = fed_tally();
    if (!t.available) {
        state.SkipWithError("leak checking is not available");
        return;
    }
    leaks::callsite_list sites;
    for (auto _ : state) {
        t.peer->observe(false);
        t.peer->snapshot(sites);
        t.peer->observe(true);
        benchmark::DoNotOptimize(sites.data());
    }
    state.counters["call_sites"] = static_cast<double>(sites.size());
}

BENCHMARK(count_and_tag)
    ->Name("count_and_tag_10k_call_sites/zrfl:utMemDebugCountAndTag")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(session_snapshot)
    ->Name("count_and_tag_10k_call_sites/peer:session_snapshot")
    ->Unit(benchmark::kMicrosecond);

} // namespace
