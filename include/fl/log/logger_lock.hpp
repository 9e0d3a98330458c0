// The reader/writer lock that serialises record opening in a diagnostic logger.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "fl/export.hpp"

namespace foundation { namespace core { namespace log { namespace detail {

// A slim reader/writer lock of one word: exclusive (lock, unlock) and shared (lock_shared,
// unlock_shared) ownership, as Boost.Log's threading model of sources uses it. Not recursive, not
// fair (a steady stream of readers may hold a writer off). Taking or releasing a free lock is one
// atomic operation. A thread that finds it taken spins for a few microseconds, then sleeps on a
// condition variable of the lock until a release wakes it, so that a short critical section that a
// few threads contend for costs no system call. Never allocates; never throws.
class FL_CORE_API logger_lock {
public:
    logger_lock() noexcept                     = default;
    logger_lock(const logger_lock&)            = delete;
    logger_lock& operator=(const logger_lock&) = delete;

    void lock() noexcept
    {
        std::uint32_t free = 0;
        if (!state_.compare_exchange_weak(free, writer_bit, std::memory_order_acquire,
                                          std::memory_order_relaxed))
            lock_contended();
    }
    void unlock() noexcept
    {
        if (state_.fetch_and(~writer_bit, std::memory_order_release) & sleeper_bit)
            wake_sleepers();
    }
    void lock_shared() noexcept
    {
        std::uint32_t state = state_.load(std::memory_order_relaxed);
        if ((state & writer_bit) != 0 ||
            !state_.compare_exchange_weak(state, state + reader_unit, std::memory_order_acquire,
                                          std::memory_order_relaxed))
            lock_shared_contended();
    }
    void unlock_shared() noexcept
    {
        const std::uint32_t state = state_.fetch_sub(reader_unit, std::memory_order_release);
        if ((state & sleeper_bit) != 0 && (state & ~sleeper_bit) == reader_unit)
            wake_sleepers();
    }

private:
    static constexpr std::uint32_t writer_bit  = 1;
    static constexpr std::uint32_t sleeper_bit = 2; // a thread sleeps, or is about to
    static constexpr std::uint32_t reader_unit = 4; // the readers are counted above the two bits

    void lock_contended() noexcept;
    void lock_shared_contended() noexcept;
    void wake_sleepers() noexcept;

    std::atomic<std::uint32_t> state_{0};
    std::mutex sleep_mutex_;
    std::condition_variable woken_;
};

}}}} // namespace foundation::core::log::detail
