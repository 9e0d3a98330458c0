/*
 * Checks the critical section calls for recursive ownership, blocking, mutual exclusion, reuse
 * after deletion and freedom from allocation. The tests up to the reuse test build most sections
 * through a small owner type that fills the memory first, then initialises it and deletes it on
 * scope exit. Scripted lock sequences reach the API through a static adapter, while the blocking
 * test drives a second thread step by step. The last two tests run one shared routine under an
 * allocation counter, once on a new thread and once in a fresh process.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "../support/cold_calls.hpp"
#include "../support/lock_script.hpp"
#include "../support/sanitizers.hpp"
#include "../support/thread_actor.hpp"
#include "zrpal/windows.hpp"

namespace {

struct section_calls {
    static void lock(CRITICAL_SECTION& s) { EnterCriticalSection(&s); }
    static bool try_lock(CRITICAL_SECTION& s) { return TryEnterCriticalSection(&s) != FALSE; }
    static void unlock(CRITICAL_SECTION& s) { LeaveCriticalSection(&s); }
};

// A section initialised on memory that held `fill` bytes.
struct section_on_memory {
    // The fill comes before initialisation, so a section that relied on its memory being zero
    // would misbehave with 0xA5. The destructor deletes the section, so each thread must have left
    // it before this object goes out of scope.
    explicit section_on_memory(unsigned char fill)
    {
        std::memset(&section, fill, sizeof section);
        InitializeCriticalSection(&section);
    }
    ~section_on_memory() { DeleteCriticalSection(&section); }
    CRITICAL_SECTION section;
};

TEST(CriticalSection, OwnershipScripts)
{
    for (unsigned char fill : {0x00, 0xA5}) {
        SCOPED_TRACE(fill);
        for (const zrfl_test::lock_script& script : zrfl_test::reentrant_lock_scripts()) {
            // A new section for each script keeps the ownership left by one script from affecting
            // the next.
            section_on_memory memory(fill);
            zrfl_test::run_lock_script<section_calls>(script, memory.section);
        }
    }
}

TEST(CriticalSection, LeavingWithoutOwningSetsNotOwner)
{
    if (zrfl_test::under_thread_sanitizer)
        GTEST_SKIP() << "ThreadSanitizer reports the misuse this test makes";
    section_on_memory memory(0);
    SetLastError(ERROR_SUCCESS);
    LeaveCriticalSection(&memory.section);
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    // The refused leave must not have disturbed the ownership state: the section can still be
    // entered, and one leave balances that entry.
    EXPECT_TRUE(TryEnterCriticalSection(&memory.section));
    LeaveCriticalSection(&memory.section);
}

TEST(CriticalSection, EnterWaitsForTheOwnerToLeave)
{
    section_on_memory memory(0);
    // Declared after the section, so it is destroyed first, while the section still exists.
    zrfl_test::thread_actor other;
    EnterCriticalSection(&memory.section);
    other.post([&] { EnterCriticalSection(&memory.section); });
    // A result of false is the pass here: the posted entry must still be blocked after 50 ms
    // because this thread owns the section.
    EXPECT_FALSE(other.wait_for(std::chrono::milliseconds(50))) << "entered a section another thread owns";
    LeaveCriticalSection(&memory.section);
    ASSERT_TRUE(other.wait_for(std::chrono::seconds(10)));
    EXPECT_FALSE(TryEnterCriticalSection(&memory.section));
    // Ownership belongs to the thread that entered, so the leave has to run on the other thread.
    // The failed try above showed that it held the section.
    other.run([&] { LeaveCriticalSection(&memory.section); });
}

TEST(CriticalSection, ExcludesOtherThreadsAcrossNestedEntries)
{
    section_on_memory memory(0);
    long counter = 0;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                EnterCriticalSection(&memory.section);
                EnterCriticalSection(&memory.section);
                // fetch_add returns the value from before the addition, so a thread that is alone
                // sees 0 and a second one inside would see 1. The nested entries do not count,
                // since the addition happens once per iteration.
                if (inside.fetch_add(1) != 0)
                    overlapped = true;
                // A plain long on purpose: only the section orders these increments, so broken
                // exclusion could lose some and leave the total under 80000.
                ++counter;
                inside.fetch_sub(1);
                // The first leave only undoes the nested entry. Other threads stay out until the
                // second one.
                LeaveCriticalSection(&memory.section);
                LeaveCriticalSection(&memory.section);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(counter, 4 * 20000);
}

TEST(CriticalSection, CanBeInitialisedAgainAfterDelete)
{
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    LeaveCriticalSection(&section);
    DeleteCriticalSection(&section);
    InitializeCriticalSection(&section);
    EXPECT_TRUE(TryEnterCriticalSection(&section));
    LeaveCriticalSection(&section);
    DeleteCriticalSection(&section);
}

// The cold case of "none of these functions allocates": the first section of the process, and a
// thread whose first call of the layer this is, contended by another owner.
void use_a_section(CRITICAL_SECTION* owned_elsewhere)
{
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    const BOOL again = TryEnterCriticalSection(&section);
    LeaveCriticalSection(&section);
    // Each successful entry needs its own leave, and all of them must come before the delete.
    if (again)
        LeaveCriticalSection(&section);
    DeleteCriticalSection(&section);
    // The caller's thread holds this section, so a successful try means exclusion failed. Null
    // skips the contended step.
    if (owned_elsewhere && TryEnterCriticalSection(owned_elsewhere))
        std::abort();
}

TEST(CriticalSection, AllocatesNothingOnANewThread)
{
    section_on_memory owned(0);
    EnterCriticalSection(&owned.section);
    EXPECT_EQ(zrfl_test::allocations_on_a_new_thread([&] { use_a_section(&owned.section); }), 0);
    LeaveCriticalSection(&owned.section);
}

TEST(CriticalSection, AllocatesNothingFirstInTheProcess)
{
    // The threadsafe style runs the death test statement in a newly executed process, so no
    // earlier test has touched a section there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(zrfl_test::exit_with_allocations_of([] { use_a_section(nullptr); }),
                ::testing::ExitedWithCode(0), "allocations=0");
}

} // namespace
