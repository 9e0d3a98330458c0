// layer_mutex: the mutex of the module list and of the symbol cache, which knows whether the calling
// thread holds it. Internal to the layer.
//
// The layer never locks one of these twice on one thread, so a thread that holds it (or is waiting
// for it) and locks it again is a signal handler that interrupted the holder: that lock fails at
// once instead of waiting for itself for ever. A thread may also hold the mutex across many calls
// (hold(), for a termination report), and within such a hold its own lock() calls pass at once.
//
// lock(), try_hold() and the unlocks are async-signal-safe in practice (futex operations and
// initial-exec thread-locals); nothing here allocates or throws.
#pragma once

#include <mutex>

namespace zrpal { namespace detail {

class layer_mutex {
public:
    // The layer's mutexes, each with its own thread-local state.
    enum slot_id { module_list_slot = 0, symbol_cache_slot = 1, slot_count = 2 };

    explicit layer_mutex(slot_id slot) noexcept : slot_(slot) {}
    layer_mutex(const layer_mutex&)            = delete;
    layer_mutex& operator=(const layer_mutex&) = delete;

    // Blocks until the calling thread holds the mutex; true then. False at once, without
    // blocking, when the calling thread already holds it or is waiting for it outside a hold.
    bool lock() noexcept;
    // Undoes one successful lock().
    void unlock() noexcept;

    // Takes the mutex for a span of calls, waiting at most `timeout_ms` milliseconds for another
    // thread to leave it. False at once when the calling thread holds it or is waiting for it,
    // false after the time-out. Within the hold, lock() on this thread passes at once.
    bool try_hold(unsigned timeout_ms) noexcept;
    // Ends a successful try_hold().
    void release() noexcept;

    // Whether the calling thread holds the mutex or is waiting for it.
    bool entered_by_this_thread() const noexcept;

private:
    std::mutex mutex_;
    slot_id slot_;
};

// A scoped lock() of a layer_mutex that knows whether it got the mutex.
class layer_lock {
public:
    explicit layer_lock(layer_mutex& mutex) noexcept : mutex_(mutex), owns_(mutex.lock()) {}
    ~layer_lock()
    {
        if (owns_)
            mutex_.unlock();
    }
    layer_lock(const layer_lock&)            = delete;
    layer_lock& operator=(const layer_lock&) = delete;
    explicit operator bool() const noexcept { return owns_; }

private:
    layer_mutex& mutex_;
    bool owns_;
};

}} // namespace zrpal::detail
