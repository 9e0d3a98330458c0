// The administrator over stand-in entry points: events are driven by calling the event function
// directly, from as many threads as a test wants, so that this program runs under every sanitizer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "cold_calls.hpp"
#include "fl/mem/mobserver_admin.hpp"
#include "fl/mem/mobserver_bypass.hpp"
#include "recording_observer.hpp"

namespace {

namespace mem    = foundation::core::mem;
namespace detail = foundation::core::mem::detail;
using ::testing::AllOf;
using ::testing::HasSubstr;
using zrfl_test::recording_observer;

// The stand-in memory-event library.
std::atomic<detail::tev_event_function> registered{nullptr};
std::atomic<int> stack_requests{0};
std::atomic<unsigned long> requested_stacks{0};
std::atomic<bool> bypass_fails{false};

void fake_set_event(detail::tev_event_function function)
{
    registered = function;
}
void fake_collect_stacks(const std::bitset<4>* kinds)
{
    requested_stacks = kinds->to_ulong();
    ++stack_requests;
}
void* fake_malloc(std::size_t size)
{
    return bypass_fails ? nullptr : std::malloc(size);
}
void* fake_calloc(std::size_t count, std::size_t size)
{
    return bypass_fails ? nullptr : std::calloc(count, size);
}
void* fake_realloc(void* block, std::size_t size)
{
    return bypass_fails ? nullptr : std::realloc(block, size);
}
void fake_free(void* block)
{
    std::free(block);
}

detail::tev_entry_points fake_library()
{
    detail::tev_entry_points points;
    points.set_event_fcnP = &fake_set_event;
    points.collect_stacks = &fake_collect_stacks;
    points.malloc_bypass  = &fake_malloc;
    points.calloc_bypass  = &fake_calloc;
    points.realloc_bypass = &fake_realloc;
    points.free_bypass    = &fake_free;
    return points;
}

// The process's administrator, built on first use and kept for the process (as the memory manager
// keeps it).
mem::MObserverAdmin& admin()
{
    static boost::shared_ptr<mem::MObserverAdmin>* const kept =
        new boost::shared_ptr<mem::MObserverAdmin>(detail::create_observer_admin(fake_library()));
    return **kept;
}

mem::MObserverEvent event_of(std::uint32_t kind, std::uint32_t phase)
{
    return mem::MObserverEvent{kind, phase, {nullptr, 24, 0, nullptr, 0, nullptr, nullptr}};
}

void dispatch(std::uint32_t kind, std::uint32_t phase)
{
    const mem::MObserverEvent event = event_of(kind, phase);
    detail::dispatch_event(&event);
}

// Children of death tests re-run the program: each builds its own administrator.
class ObserverAdminChild : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST(ObserverAdmin, RegistersTheEventFunctionFromTheFirstAddUntilTheLastRemove)
{
    const auto a           = boost::make_shared<recording_observer>();
    const auto b           = boost::make_shared<recording_observer>();
    const auto never_added = boost::make_shared<recording_observer>();
    admin().add(a);
    EXPECT_EQ(registered.load(), &detail::dispatch_event);
    registered = nullptr;
    admin().add(b);
    EXPECT_EQ(registered.load(), nullptr) << "a second add registers again";
    registered = &detail::dispatch_event;
    admin().remove(b);
    EXPECT_EQ(registered.load(), &detail::dispatch_event);
    // Removing an observer that is not registered leaves the last one its events.
    admin().remove(never_added);
    EXPECT_EQ(registered.load(), &detail::dispatch_event);
    dispatch(0, 0);
    EXPECT_EQ(a->calls[recording_observer::malloc_pre_slot], 1);
    admin().remove(a);
    EXPECT_EQ(registered.load(), nullptr);
    dispatch(0, 0);
    EXPECT_EQ(a->calls[recording_observer::malloc_pre_slot], 1);
    for (const auto& o : {a, b, never_added}) {
        EXPECT_EQ(o->calls[recording_observer::connect_slot], o == never_added ? 0 : 1);
        EXPECT_EQ(o->calls[recording_observer::disconnect_slot], 1);
    }
}

TEST(ObserverAdmin, DeliversEachKindAndPhaseToItsOperationOfEveryObserver)
{
    struct row {
        std::uint32_t kind, phase;
        int slot; // -1: none
    };
    const row rows[] = {
        {0, 0, recording_observer::malloc_pre_slot},
        {0, 1, recording_observer::malloc_post_slot},
        {1, 0, recording_observer::calloc_pre_slot},
        {1, 1, recording_observer::calloc_post_slot},
        {2, 0, recording_observer::realloc_pre_slot},
        {2, 1, recording_observer::realloc_post_slot},
        {3, 0, recording_observer::free_pre_slot},
        {3, 1, recording_observer::free_post_slot},
        {2, 7, recording_observer::realloc_post_slot},
        {4, 0, -1},
        {0xffffffff, 1, -1},
    };
    const auto first  = boost::make_shared<recording_observer>();
    const auto second = boost::make_shared<recording_observer>();
    admin().add(first);
    admin().add(second);
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.kind) + "/" + std::to_string(r.phase));
        const mem::MObserverEvent event = event_of(r.kind, r.phase);
        detail::dispatch_event(&event);
        for (const auto& o : {first, second}) {
            for (int s = recording_observer::malloc_pre_slot; s < recording_observer::slots; ++s)
                EXPECT_EQ(o->calls[s].exchange(0), s == r.slot ? 1 : 0) << "slot " << s;
            if (r.slot >= 0) {
                EXPECT_EQ(o->last_args.load(), &event.args);
            }
        }
    }
    admin().remove(first);
    admin().remove(second);
}

TEST_F(ObserverAdminChild, AnExceptionFromAnObserverNeverLeavesTheDispatch)
{
    const auto run = [] {
        const auto thrower = boost::make_shared<zrfl_test::throwing_observer>();
        const auto after   = boost::make_shared<recording_observer>();
        admin().add(thrower);
        admin().add(after);
        dispatch(0, 0);
        dispatch(0, 1);
        dispatch(3, 0);
        std::exit(after->events() == 3 ? 0 : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

TEST(ObserverAdmin, AsksForTheStacksOfEveryRegisteredObserver)
{
    const auto a = boost::make_shared<recording_observer>();
    const auto b = boost::make_shared<recording_observer>();
    admin().add(a);
    admin().add(b);
    a->ask_for_stacks(7);
    b->ask_for_stacks(7);
    b->ask_for_stacks(0);
    EXPECT_EQ(requested_stacks.load(), 7u) << "one observer's request switched off another's";
    EXPECT_EQ(admin().stack_mask(), std::bitset<4>(7));
    b->ask_for_stacks(8);
    EXPECT_EQ(requested_stacks.load(), 15u);
    recording_observer::ask_for_stacks_anonymously(2);
    admin().remove(a);
    EXPECT_EQ(requested_stacks.load(), 10u) << "a removed observer's request still counts";
    admin().remove(b);
    EXPECT_EQ(requested_stacks.load(), 2u);
    const int requests = stack_requests;
    recording_observer::ask_for_stacks_anonymously(0);
    EXPECT_EQ(requested_stacks.load(), 0u);
    EXPECT_EQ(stack_requests.load(), requests + 1);
}

TEST(ObserverAdmin, ObserversComeAndGoWhileEightThreadsDeliverEvents)
{
    const auto permanent = boost::make_shared<recording_observer>();
    admin().add(permanent);
    constexpr int threads = 8, events_per_thread = 20000;
    std::atomic<int> running{threads};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (int i = 0; i < events_per_thread; ++i)
                dispatch(static_cast<std::uint32_t>(i % 4), static_cast<std::uint32_t>(i % 2));
            --running;
        });
    int changes = 0;
    while (running.load() != 0 || changes < 50) {
        auto passing = boost::make_shared<recording_observer>();
        admin().add(passing);
        admin().remove(passing);
        EXPECT_EQ(passing->calls[recording_observer::disconnect_slot], 1);
        passing.reset(); // the administrator may still hold it for a reader
        ++changes;
    }
    for (std::thread& t : pool)
        t.join();
    admin().remove(permanent);
    EXPECT_EQ(permanent->events(), threads * events_per_thread);
    EXPECT_EQ(permanent->after_destruction.load(), 0);
    EXPECT_FALSE(admin().events_dropped());
    EXPECT_EQ(admin().hp_records(), detail::default_hp_records) << "readers never add records";
}

// A reader that has claimed a record and not yet published the set it read may hold any set
// replaced meanwhile: none of them is deleted before its record is free again.
TEST(ObserverSetHolder, KeepsEverySetAReaderMayHoldUntilItsRecordIsFree)
{
    admin();
    using holder = detail::observer_set_holder;
    holder sets(4);
    const auto change = [&](holder::set_change how, const detail::observer_ptr& observer) {
        holder::release(sets.update_observer_set(how, observer).record);
    };
    const auto kept                 = boost::make_shared<recording_observer>();
    detail::hp_record* const reader = sets.try_acquire(detail::walk_start::first_record);
    ASSERT_NE(reader, nullptr);
    constexpr long copies = 8; // sets holding `kept`, every one replaced
    for (long i = 0; i < copies; ++i) {
        change(holder::set_change::insert, kept);
        change(holder::set_change::erase, kept);
    }
    EXPECT_EQ(kept.use_count(), 1 + copies);

    holder::release(reader);
    const auto other = boost::make_shared<recording_observer>();
    for (long i = 0; i < copies; ++i) {
        change(holder::set_change::insert, other);
        change(holder::set_change::erase, other);
    }
    EXPECT_EQ(kept.use_count(), 1) << "the sets are deleted once no record may name them";
}

TEST(ObserverAdmin, DispatchAllocatesNothingOnANewThread)
{
    const auto observer = boost::make_shared<recording_observer>();
    admin().add(observer);
    EXPECT_EQ(zrfl_test::allocations_on_a_new_thread([] {
                  dispatch(0, 0);
                  dispatch(3, 1);
              }),
              0);
    admin().remove(observer);
    EXPECT_EQ(observer->events(), 2);
}

TEST_F(ObserverAdminChild, DispatchAllocatesNothingOnItsFirstCallInTheProcess)
{
    const auto run = [] {
        admin().add(boost::make_shared<recording_observer>());
        zrfl_test::exit_with_allocations_of([] { dispatch(1, 0); });
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "allocations=0");
}

TEST(ObserverAdmin, ReadsTheRecordCountStrictlyAndCapsIt)
{
    struct row {
        const char* value;
        std::uint64_t count;
    };
    const row rows[] = {{nullptr, 0},
                        {"0", 0},
                        {"8", 8},
                        {"0008", 8},
                        {"65536", 65536},
                        {"65537", detail::max_hp_records},
                        {"18446744073709551615", detail::max_hp_records}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.value != nullptr ? r.value : "(unset)");
        if (r.value != nullptr)
            ::setenv("VELDAR_MOBSERVE_CONCURRENT_THREADS", r.value, 1);
        else
            ::unsetenv("VELDAR_MOBSERVE_CONCURRENT_THREADS");
        EXPECT_EQ(admin().get_user_hp_records(), r.count);
    }
    ::unsetenv("VELDAR_MOBSERVE_CONCURRENT_THREADS");
}

TEST_F(ObserverAdminChild, ARecordCountThatIsNotANumberEndsTheProcess)
{
    for (const char* value : {"", "-", "+8", "-8", "8 ", " 8", "x", "8x", "18446744073709551616"}) {
        SCOPED_TRACE(std::string("'") + value + "'");
        EXPECT_EXIT(
            {
                ::setenv("ZR_DISABLE_TERMINATE_DIALOG", "1", 1);
                ::setenv("VELDAR_MOBSERVE_CONCURRENT_THREADS", value, 1);
                admin();
            },
            ::testing::KilledBySignal(SIGABRT),
            AllOf(HasSubstr(
                      "Assertion failed: VELDAR_MOBSERVE_CONCURRENT_THREADS is not a number!\n\nFunction: "),
                  HasSubstr(" foundation::core::mem::MObserverAdmin::get_user_hp_records() const, file "
                            "fl/mem/mobserveradmin, line 254\n")));
    }
}

TEST_F(ObserverAdminChild, BuildsTheConfiguredNumberOfRecords)
{
    for (const char* value : {"8", "1"}) {
        EXPECT_EXIT(
            {
                ::setenv("VELDAR_MOBSERVE_CONCURRENT_THREADS", value, 1);
                std::exit(admin().hp_records() == std::strtoull(value, nullptr, 10) ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// Holds every record but none inside observers' events until released.
class blocking_observer : public recording_observer {
public:
    void malloc_pre(const tevEventArgs&) override
    {
        ++inside;
        while (!open.load())
            std::this_thread::yield();
    }
    std::atomic<int> inside{0};
    std::atomic<bool> open{false};
};

TEST_F(ObserverAdminChild, TooFewRecordsEndTheProcessWhenTheLastObserverIsRemoved)
{
    const auto run = [] {
        ::setenv("ZR_DISABLE_TERMINATE_DIALOG", "1", 1);
        ::setenv("VELDAR_MOBSERVE_CONCURRENT_THREADS", "2", 1);
        const auto blocking = boost::make_shared<blocking_observer>();
        admin().add(blocking);
        std::thread first([] { dispatch(0, 0); }), second([] { dispatch(0, 0); });
        while (blocking->inside.load() != 2)
            std::this_thread::yield();
        dispatch(0, 1); // no record left: dropped
        blocking->open = true;
        first.join();
        second.join();
        if (blocking->calls[recording_observer::malloc_post_slot] != 0 || !admin().events_dropped())
            std::exit(1);
        admin().remove(blocking);
        std::exit(2);
    };
    EXPECT_EXIT(
        run(), ::testing::KilledBySignal(SIGABRT),
        HasSubstr("Assertion failed: \nMObserverAdmin ERR: No pre-allocated hp_record.\n"
                  "  There are more concurrent threads than available hp_records (2).\n"
                  "  setenv VELDAR_MOBSERVE_CONCURRENT_THREADS <concurrent threads>+1 and restart.\n"));
}

TEST_F(ObserverAdminChild, IsPublishedOnlyOnceItsRecordsAreBuilt)
{
    const auto run = [] {
        bypass_fails = true;
        try {
            detail::create_observer_admin(fake_library());
            std::exit(1);
        } catch (const std::bad_alloc&) {
        }
        bypass_fails = false;
        std::exit(detail::published_observer_admin() == nullptr ? 0 : 2);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

TEST_F(ObserverAdminChild, WithoutTheMemoryEventLibraryThereIsNoAdministrator)
{
    const auto run = [] {
        if (mem::create_observer_admin(false) != nullptr || mem::create_observer_admin(true) != nullptr)
            std::exit(1);
        recording_observer::ask_for_stacks_anonymously(7);
        std::exit(detail::published_observer_admin() == nullptr && stack_requests == 0 ? 0 : 2);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

TEST(BypassAllocator, ThrowsBadAllocWhenTheSizeOverflowsOrTheMemoryIsNotThere)
{
    admin();
    mem::MObserver_bypass_allocator<std::uint64_t> allocator;
    EXPECT_THROW(allocator.allocate(std::numeric_limits<std::size_t>::max() / 4), std::bad_alloc);
    bypass_fails = true;
    EXPECT_THROW(allocator.allocate(1), std::bad_alloc);
    bypass_fails         = false;
    std::uint64_t* block = allocator.allocate(3);
    ASSERT_NE(block, nullptr);
    block[2] = 1;
    allocator.deallocate(block, 3);
    try {
        bypass_fails = true;
        allocator.allocate(1);
    } catch (const std::bad_alloc& e) {
        EXPECT_STREQ(e.what(), "bad allocation");
    }
    bypass_fails = false;
}

} // namespace
