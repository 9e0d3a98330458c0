#include "module/layer_mutex.hpp"

#include <time.h>

#include <atomic>

namespace zrpal { namespace detail {

namespace {

// The calling thread's state for each mutex: how deep it is inside (1 while it waits for or holds
// the mutex, one more for each lock() within a hold), and whether it holds it for a span of calls.
// A signal handler runs on the interrupted thread and sees these as the interrupted code left them.
struct thread_state {
    unsigned depth = 0;
    bool holding   = false;
};
thread_local thread_state states[layer_mutex::slot_count];

long long now_ms() noexcept
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Keeps the compiler from moving the thread-local updates across the mutex calls: a handler on
// this thread must never see "outside" while the mutex is taken.
void order() noexcept
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

} // namespace

bool layer_mutex::lock() noexcept
{
    thread_state& s = states[slot_];
    if (s.depth > 0) {
        if (!s.holding || s.depth != 1)
            return false;
        ++s.depth;
        order();
        return true;
    }
    s.depth = 1; // before waiting: a handler interrupting the wait must not wait as well
    order();
    mutex_.lock();
    return true;
}

void layer_mutex::unlock() noexcept
{
    thread_state& s = states[slot_];
    if (s.holding) {
        --s.depth;
        order();
        return;
    }
    mutex_.unlock();
    order();
    s.depth = 0; // after the unlock: a handler in between fails instead of waiting for itself
}

bool layer_mutex::try_hold(unsigned timeout_ms) noexcept
{
    thread_state& s = states[slot_];
    if (s.depth > 0)
        return false;
    s.depth = 1;
    order();
    const long long deadline = now_ms() + timeout_ms;
    for (;;) {
        if (mutex_.try_lock()) {
            s.holding = true;
            order();
            return true;
        }
        if (now_ms() >= deadline)
            break;
        const timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
    order();
    s.depth = 0;
    return false;
}

bool layer_mutex::entered_by_this_thread() const noexcept
{
    return states[slot_].depth > 0;
}

void layer_mutex::release() noexcept
{
    thread_state& s = states[slot_];
    s.holding       = false;
    order();
    mutex_.unlock();
    order();
    s.depth = 0;
}

}} // namespace zrpal::detail
