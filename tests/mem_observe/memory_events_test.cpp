// The memory-event library as the process's heap: this program is linked with it ahead of the C
// library, so that it serves every heap call, and the administrator loads it as the library does.
// A sanitizer brings its own heap, under which the library sees nothing: every test is skipped there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <dlfcn.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "fl/mem/mobserver_admin.hpp"
#include "recording_observer.hpp"
#include "sanitizers.hpp"
#include "zrpal/windows.hpp"
#include "zrtev/tev.hpp"

namespace {

namespace mem    = foundation::core::mem;
namespace detail = foundation::core::mem::detail;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using zrfl_test::recording_observer;

// What the compiler cannot see through: heap calls it must not fold away.
template <class F>
F* opaque(F* function)
{
    F* volatile kept = function;
    return kept;
}

struct recorded_event {
    std::uint32_t kind, phase;
    tev_event_args args;
};

// Events of the recording thread only; allocates nothing.
constexpr int max_recorded = 256;
recorded_event recorded[max_recorded];
std::atomic<int> recorded_count{0};
thread_local bool recording       = false;
thread_local bool allocate_inside = false;
std::atomic<int> events_everywhere{0};

void record(const tev_event* event)
{
    ++events_everywhere;
    if (!recording)
        return;
    const int at = recorded_count++;
    if (at < max_recorded)
        recorded[at] = recorded_event{event->kind, event->phase, event->args};
    if (allocate_inside)
        std::free(opaque(&std::malloc)(16)); // an observer's own allocation: no event
}

// The events that `calls` raised on this thread.
std::vector<recorded_event> events_of(const std::function<void()>& calls)
{
    recorded_count = 0;
    tev_set_event_fcnP(&record);
    recording = true;
    calls();
    recording = false;
    tev_set_event_fcnP(nullptr);
    const int count = recorded_count.load() < max_recorded ? recorded_count.load() : max_recorded;
    return std::vector<recorded_event>(recorded, recorded + count);
}

class MemoryEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (zrfl_test::under_any_sanitizer)
            GTEST_SKIP() << "a sanitizer's heap comes ahead of the memory-event library";
        ASSERT_NE(zrpal::load_interposing_module("libzrtev.so.0", "malloc"), nullptr)
            << "this program must be linked with libzrtev ahead of the C library";
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
    void TearDown() override
    {
        tev_set_event_fcnP(nullptr);
        tev_collect_stacks(nullptr);
    }
};

// Two events of `kind`, before and after, the second with the result.
void expect_pair(const std::vector<recorded_event>& events, std::size_t at, std::uint32_t kind)
{
    ASSERT_GE(events.size(), at + 2);
    EXPECT_EQ(events[at].kind, kind);
    EXPECT_EQ(events[at].phase, 0u);
    EXPECT_EQ(events[at].args.out_pointer, nullptr);
    EXPECT_EQ(events[at + 1].kind, kind);
    EXPECT_NE(events[at + 1].phase, 0u);
    EXPECT_EQ(events[at + 1].args.in_pointer, events[at].args.in_pointer);
    EXPECT_EQ(events[at + 1].args.size, events[at].args.size);
}

TEST_F(MemoryEvents, EveryHeapEntryPointRaisesItsEventBeforeAndAfter)
{
    void* block = nullptr;
    auto events = events_of([&] { block = opaque(&std::malloc)(100); });
    ASSERT_EQ(events.size(), 2u);
    expect_pair(events, 0, 0);
    EXPECT_EQ(events[0].args.size, 100u);
    EXPECT_EQ(events[1].args.out_pointer, block);

    void* moved = nullptr;
    events      = events_of([&] { moved = opaque(&std::realloc)(block, 5000); });
    ASSERT_EQ(events.size(), 2u);
    expect_pair(events, 0, 2);
    EXPECT_EQ(events[0].args.in_pointer, block);
    EXPECT_EQ(events[1].args.out_pointer, moved);

    events = events_of([&] { opaque (&std::free)(moved); });
    ASSERT_EQ(events.size(), 2u);
    expect_pair(events, 0, 3);
    EXPECT_EQ(events[0].args.in_pointer, moved);

    void* zeroed = nullptr;
    events       = events_of([&] { zeroed = opaque(&std::calloc)(10, 8); });
    ASSERT_EQ(events.size(), 2u);
    expect_pair(events, 0, 1);
    EXPECT_EQ(events[0].args.count, 10u);
    EXPECT_EQ(events[0].args.size, 8u);
    EXPECT_EQ(events[1].args.out_pointer, zeroed);
    std::free(zeroed);

    events = events_of([&] { block = opaque(&std::realloc)(nullptr, 50); });
    ASSERT_EQ(events.size(), 2u);
    expect_pair(events, 0, 2);
    EXPECT_EQ(events[0].args.in_pointer, nullptr);
    std::free(block);

    // The aligned entry points are allocations too.
    const std::function<void*()> aligned[] = {
        [] { return opaque(&memalign)(64, 10); },
        [] { return opaque(&aligned_alloc)(64, 128); },
        [] {
            void* out = nullptr;
            return opaque(&posix_memalign)(&out, 64, 10) == 0 ? out : nullptr;
        },
        [] { return opaque(&valloc)(10); },
        [] { return opaque(&pvalloc)(10); },
    };
    for (const auto& allocate : aligned) {
        events = events_of([&] { block = allocate(); });
        ASSERT_EQ(events.size(), 2u);
        expect_pair(events, 0, 0);
        EXPECT_EQ(events[1].args.out_pointer, block);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 64, 0u);
        std::free(block);
    }
}

TEST_F(MemoryEvents, AllocationsOfTheRuntimeAreSeenToo)
{
    const auto has = [](const std::vector<recorded_event>& events, std::uint32_t kind) {
        for (const recorded_event& e : events)
            if (e.kind == kind && e.phase != 0)
                return true;
        return false;
    };
    char* copy = nullptr;
    EXPECT_TRUE(has(events_of([&] { copy = opaque(&strdup)("text"); }), 0));
    EXPECT_TRUE(has(events_of([&] { std::free(copy); }), 3));
    int* number = nullptr;
    EXPECT_TRUE(has(events_of([&] { number = new int(7); }), 0));
    EXPECT_TRUE(has(events_of([&] { delete number; }), 3));
    std::FILE* file = nullptr;
    EXPECT_TRUE(has(events_of([&] { file = std::fopen("/dev/null", "r"); }), 0));
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(has(events_of([&] { std::fclose(file); }), 3));
}

TEST_F(MemoryEvents, AllocationsInsideAnEventRaiseNone)
{
    allocate_inside   = true;
    const auto events = events_of([] { std::free(opaque(&std::malloc)(24)); });
    allocate_inside   = false;
    ASSERT_EQ(events.size(), 4u);
    expect_pair(events, 0, 0);
    expect_pair(events, 2, 3);
}

int frame_marker()
{
    return 0;
}

TEST_F(MemoryEvents, StacksAreCapturedForTheAskedKindsFromTheCallerOn)
{
    ASSERT_EQ(tev_init(), 0);
    const std::bitset<4> malloc_only(1);
    tev_collect_stacks(&malloc_only);
    void* block       = nullptr;
    const auto events = events_of([&] {
        block = opaque(&std::malloc)(10);
        opaque (&std::free)(block);
    });
    ASSERT_EQ(events.size(), 4u);
    ASSERT_GT(events[0].args.frame_count, 1u);
    ASSERT_LE(events[0].args.frame_count, 64u);
    Dl_info first{}, test{};
    ASSERT_NE(dladdr(events[0].args.frames[0], &first), 0);
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&frame_marker), &test), 0);
    EXPECT_EQ(first.dli_fbase, test.dli_fbase) << "the innermost frame is " << first.dli_fname;
    EXPECT_EQ(events[1].args.frames, events[0].args.frames);
    EXPECT_EQ(events[2].args.frame_count, 0u) << "no stacks were asked for frees";
}

TEST_F(MemoryEvents, AForkedChildAllocatesWithoutEvents)
{
    GTEST_FLAG_SET(death_test_style, "fast"); // the child is a plain fork of this process
    tev_set_event_fcnP(&record);
    events_everywhere = 0;
    std::free(opaque(&std::malloc)(8));
    ASSERT_EQ(events_everywhere.load(), 4);
    EXPECT_EXIT(
        {
            events_everywhere = 0;
            std::free(opaque(&std::malloc)(8));
            std::_Exit(events_everywhere.load() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The library's own administrator over the memory-event library; each test in a child, which
// builds the process's only administrator.
class ObservationWithTheLibrary : public MemoryEvents {};

TEST_F(ObservationWithTheLibrary, ObserversSeeTheProcessHeapUntilRemoved)
{
    const auto run = [] {
        const boost::shared_ptr<mem::MObserverAdmin> admin = mem::create_observer_admin(true);
        if (admin == nullptr || admin->hp_records() != detail::default_hp_records)
            std::exit(1);
        const auto observer = boost::make_shared<recording_observer>();
        admin->add(observer);
        std::free(opaque(&std::malloc)(10));
        std::free(opaque(&std::calloc)(2, 10));
        const int seen = observer->events();
        admin->remove(observer);
        std::free(opaque(&std::malloc)(10));
        const bool all = observer->calls[recording_observer::malloc_post_slot] >= 1 &&
                         observer->calls[recording_observer::calloc_post_slot] >= 1 &&
                         observer->calls[recording_observer::free_pre_slot] >= 2;
        std::exit(all && seen >= 8 && observer->events() == seen ? 0 : 2);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

TEST_F(ObservationWithTheLibrary, AnExceptionFromAnObserverNeverLeavesMalloc)
{
    const auto run = [] {
        const boost::shared_ptr<mem::MObserverAdmin> admin = mem::create_observer_admin(true);
        admin->add(boost::make_shared<zrfl_test::throwing_observer>());
        void* block = opaque(&std::malloc)(10);
        std::free(block);
        std::exit(block != nullptr ? 0 : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

TEST_F(ObservationWithTheLibrary, EightThreadsAllocateWhileObserversComeAndGo)
{
    const auto run = [] {
        const boost::shared_ptr<mem::MObserverAdmin> admin = mem::create_observer_admin(true);
        const auto permanent                               = boost::make_shared<recording_observer>();
        admin->add(permanent);
        constexpr int threads = 8, pairs = 20000;
        std::atomic<int> running{threads};
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&] {
                for (int i = 0; i < pairs; ++i)
                    std::free(opaque(&std::malloc)(static_cast<std::size_t>(i % 100)));
                --running;
            });
        int changes = 0;
        while (running.load() != 0 || changes < 50) {
            auto passing = boost::make_shared<recording_observer>();
            admin->add(passing);
            admin->remove(passing);
            ++changes;
        }
        for (std::thread& t : pool)
            t.join();
        admin->remove(permanent);
        const bool all = permanent->calls[recording_observer::malloc_post_slot] >= threads * pairs &&
                         permanent->calls[recording_observer::free_pre_slot] >= threads * pairs;
        std::exit(all && permanent->after_destruction == 0 && !admin->events_dropped() ? 0 : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

TEST_F(ObservationWithTheLibrary, DebugLinesNameEveryEntryPointAndTheRecordCount)
{
    const auto run = [] {
        ::setenv("VELDAR_TEV_DEBUG", "", 1);
        ::setenv("VELDAR_MOBSERVE_CONCURRENT_THREADS", "8", 1);
        const boost::shared_ptr<mem::MObserverAdmin> admin = mem::create_observer_admin(true);
        const auto observer                                = boost::make_shared<recording_observer>();
        admin->add(observer);
        admin->remove(observer);
        std::exit(0);
    };
    std::string lines;
    for (const char* name :
         {"tev_set_event_fcnP", "tev_set_event_fcnP", "tev_collect_stacks", "tev_malloc_bypass",
          "tev_calloc_bypass", "tev_realloc_bypass", "tev_free_bypass", "tev_init", "tev_disable"})
        lines += std::string("Symbol '") + name + "' address is 0x[0-9a-f]+\n";
    EXPECT_EXIT(
        run(), ::testing::ExitedWithCode(0),
        ContainsRegex("^" + lines +
                      "Succeeded init TEV\n\nMObserverAdmin INFO: VELDAR_MOBSERVE_CONCURRENT_THREADS=8 "
                      "\\(default=512\\)\\.\n\n$"));
}

} // namespace
