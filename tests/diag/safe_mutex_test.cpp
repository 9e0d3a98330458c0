/*
 * Runs shared ownership scripts on safe_mutex, fixes its size and handle, and has a second thread
 * probe it while standard and Boost locks hold it.
 */
#include <gtest/gtest.h>

#include <boost/thread/lock_types.hpp>
#include <mutex>
#include <type_traits>

#include "../support/lock_script.hpp"
#include "fl/diag/windows/safe_mutex.hpp"

namespace {

using foundation::core::diag::windows::safe_mutex;

struct mutex_calls {
    static void lock(safe_mutex& m) { m.lock(); }
    static bool try_lock(safe_mutex& m) { return m.try_lock(); }
    static void unlock(safe_mutex& m) { m.unlock(); }
};

static_assert(sizeof(safe_mutex) == 64 && alignof(safe_mutex) == 8);
static_assert(!std::is_copy_constructible_v<safe_mutex> && !std::is_copy_assignable_v<safe_mutex>);

TEST(SafeMutex, OwnershipScripts)
{
    for (const zrfl_test::lock_script& script : zrfl_test::reentrant_lock_scripts()) {
        safe_mutex mutex;
        zrfl_test::run_lock_script<mutex_calls>(script, mutex);
    }
}

TEST(SafeMutex, NativeHandleIsTheObjectsAddress)
{
    safe_mutex mutex;
    EXPECT_EQ(mutex.native_handle(), static_cast<void*>(&mutex));
}

TEST(SafeMutex, WorksWithStandardAndBoostLocks)
{
    safe_mutex mutex;
    zrfl_test::thread_actor other;
    // The probe needs another thread, because the owner's own try_lock succeeds on a re-entrant
    // mutex. A probe that gets the lock gives it back at once.
    auto held_elsewhere = [&] {
        return !other.run([&] {
            const bool got = mutex.try_lock();
            if (got)
                mutex.unlock();
            return got;
        });
    };
    {
        // Three nested ownerships on one thread. They end in reverse order at the closing brace,
        // so the last probe must find the mutex free.
        std::lock_guard<safe_mutex> outer(mutex);
        boost::unique_lock<safe_mutex> inner(mutex);
        std::unique_lock<safe_mutex> tried(mutex, std::try_to_lock);
        EXPECT_TRUE(tried.owns_lock());
        EXPECT_TRUE(held_elsewhere());
    }
    EXPECT_FALSE(held_elsewhere());
}

} // namespace
