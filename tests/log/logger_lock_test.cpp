// The logger's reader/writer lock: exclusion between writers and readers, and sleepers that are
// woken. A lost wake-up leaves a thread asleep for good, which the test's time limit catches.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "fl/log/logger_lock.hpp"

namespace {

using foundation::core::log::detail::logger_lock;

// Writers change a pair of plain counters that must stay equal; readers check them, and count
// how many hold the lock at once with a writer (never any).
TEST(LoggerLock, ExcludesWritersFromEachOtherAndFromReaders)
{
    struct case_ {
        int writers;
        int readers;
        int rounds;
    };
    const case_ cases[] = {{8, 0, 20000}, {4, 4, 20000}, {1, 8, 20000}, {2, 2, 2000}};
    for (const case_& c : cases) {
        logger_lock lock;
        long first = 0, second = 0;
        std::atomic<int> writers_inside{0};
        std::atomic<int> broken{0};
        std::vector<std::thread> threads;
        for (int w = 0; w < c.writers; ++w)
            threads.emplace_back([&] {
                for (int i = 0; i < c.rounds; ++i) {
                    lock.lock();
                    if (writers_inside.fetch_add(1) != 0)
                        ++broken;
                    ++first;
                    if (i % 64 == 0)
                        std::this_thread::yield(); // holds the lock long enough for others to sleep
                    ++second;
                    writers_inside.fetch_sub(1);
                    lock.unlock();
                }
            });
        for (int r = 0; r < c.readers; ++r)
            threads.emplace_back([&] {
                for (int i = 0; i < c.rounds; ++i) {
                    lock.lock_shared();
                    if (writers_inside.load() != 0 || first != second)
                        ++broken;
                    lock.unlock_shared();
                }
            });
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(broken.load(), 0) << c.writers << " writers, " << c.readers << " readers";
        EXPECT_EQ(first, static_cast<long>(c.writers) * c.rounds);
        EXPECT_EQ(second, first);
    }
}

// Held longer than any spin, so that every other thread goes to sleep: each release must wake
// them, writers waiting for a writer, for readers, and readers waiting for a writer.
TEST(LoggerLock, WakesThreadsThatSleptOnIt)
{
    for (const bool held_shared : {false, true}) {
        logger_lock lock;
        if (held_shared)
            lock.lock_shared();
        else
            lock.lock();
        std::atomic<int> done{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; ++t)
            threads.emplace_back([&, t] {
                if (t % 2 == 0 || !held_shared) {
                    lock.lock();
                    lock.unlock();
                } else {
                    lock.lock_shared();
                    lock.unlock_shared();
                }
                ++done;
            });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (held_shared) {
            lock.unlock_shared();
        } else {
            EXPECT_EQ(done.load(), 0);
            lock.unlock();
        }
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(done.load(), 6);
    }
}

} // namespace
