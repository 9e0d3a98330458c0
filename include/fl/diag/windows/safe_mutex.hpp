// safe_mutex: the library's re-entrant mutex.
#pragma once

#include "fl/export.hpp"

namespace foundation { namespace core { namespace diag { namespace windows {

// An exclusive, re-entrant mutex over a critical section: a thread that owns it locks it again at
// once and must unlock it as often as it locked it. No fairness, no time-out. Satisfies the
// Lockable requirements, so it works with std::lock_guard, std::unique_lock and
// boost::unique_lock. Not copyable, not movable. No member allocates or throws.
class FL_CORE_API safe_mutex {
public:
    // Zero-fills the storage, then initialises the critical section in it.
    safe_mutex() noexcept;
    // The mutex must not be held.
    ~safe_mutex();

    safe_mutex(const safe_mutex&)            = delete;
    safe_mutex& operator=(const safe_mutex&) = delete;

    // Blocks until the calling thread owns the mutex; returns at once when it already does.
    void lock() noexcept;
    // True when the calling thread now owns the mutex (also when it already did); false, without
    // blocking, when another thread owns it.
    bool try_lock() noexcept;
    // Undoes one successful lock() or try_lock() of the owning thread.
    void unlock() noexcept;

    // The address of the critical section, which is the address of this object.
    void* native_handle() const noexcept;

private:
    alignas(8) unsigned char storage_[64];
};

}}}} // namespace foundation::core::diag::windows
