#include "fl/log/logger_lock.hpp"

namespace foundation { namespace core { namespace log { namespace detail {

namespace {

// About as long as a record takes to open on an unloaded processor, several times over.
constexpr int spin_rounds = 200;

inline void pause_briefly() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

} // namespace

// Spins, then sleeps until `take` succeeds. `take(state)` tries once to acquire the lock from the
// state word's value `state` and returns false when the lock is held in a way that excludes it or
// the word no longer holds `state` (never spuriously: a thread that went to sleep after a spurious
// failure could sleep for good).
template <class Take>
inline void acquire_contended(std::atomic<std::uint32_t>& word, std::mutex& sleep_mutex,
                              std::condition_variable& woken, std::uint32_t sleeper_bit, Take take) noexcept
{
    for (;;) {
        for (int i = 0; i < spin_rounds; ++i) {
            if (take(word.load(std::memory_order_relaxed)))
                return;
            pause_briefly();
        }
        std::unique_lock<std::mutex> guard(sleep_mutex);
        // The flag and the releases are read-modify-writes of one word: a release either comes
        // before the flag is set, and the state read here shows it, or after, and sees the flag
        // and wakes this thread (it takes the sleep mutex, which this thread holds until it sleeps).
        const std::uint32_t state = word.fetch_or(sleeper_bit, std::memory_order_relaxed) | sleeper_bit;
        if (take(state))
            return;
        woken.wait(guard);
    }
}

void logger_lock::lock_contended() noexcept
{
    acquire_contended(state_, sleep_mutex_, woken_, sleeper_bit, [this](std::uint32_t state) {
        // Free but for the sleeper flag, which stays for the threads still asleep.
        return (state & ~sleeper_bit) == 0 &&
               state_.compare_exchange_strong(state, state | writer_bit, std::memory_order_acquire,
                                              std::memory_order_relaxed);
    });
}

void logger_lock::lock_shared_contended() noexcept
{
    acquire_contended(state_, sleep_mutex_, woken_, sleeper_bit, [this](std::uint32_t state) {
        return (state & writer_bit) == 0 &&
               state_.compare_exchange_strong(state, state + reader_unit, std::memory_order_acquire,
                                              std::memory_order_relaxed);
    });
}

void logger_lock::wake_sleepers() noexcept
{
    {
        // Every sleeper wakes and tries again; those that must sleep again set the flag again.
        std::lock_guard<std::mutex> guard(sleep_mutex_);
        state_.fetch_and(~sleeper_bit, std::memory_order_relaxed);
    }
    woken_.notify_all();
}

}}}} // namespace foundation::core::log::detail
