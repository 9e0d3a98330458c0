// symbol_handler: the process-wide owner of the debug-help library. It initialises the library on
// demand and serialises every call into it with its lock. Built once, never destroyed.
//
// Sessions are counted: each listing or walk opens one with ensure_initialised() and closes it with
// cleanup(); the library is cleaned up when the last open session closes, so that one thread's
// listing never strips the symbols from another's.
#pragma once

#include <cstddef>

#include "fl/diag/windows/safe_mutex.hpp"
#include "zrpal/windows.hpp"

namespace foundation { namespace core { namespace diag { namespace detail {

class symbol_handler {
public:
    // The handler, built on first use (throws what building it throws).
    static symbol_handler& get();

    symbol_handler();
    symbol_handler(const symbol_handler&)            = delete;
    symbol_handler& operator=(const symbol_handler&) = delete;

    // The lock. Code of the library takes it through a scoped_lock, so that entered_by_this_thread()
    // knows; a try_lock() alone (the termination report) need not.
    windows::safe_mutex& lock() noexcept { return lock_; }

    // Holds the lock for its lifetime and marks the calling thread as inside it from before the
    // lock until after the unlock. Never allocates or throws.
    class scoped_lock {
    public:
        explicit scoped_lock(symbol_handler& handler) noexcept;
        ~scoped_lock();
        scoped_lock(const scoped_lock&)            = delete;
        scoped_lock& operator=(const scoped_lock&) = delete;

    private:
        windows::safe_mutex& lock_;
    };
    // Whether the calling thread is inside a scoped_lock: it holds the lock, or is waiting for it,
    // or is in the middle of taking or giving it back. A signal handler sees what the interrupted
    // code left: when this is true and try_lock() fails, the lock is its own thread's and waiting for
    // it would never end. Async-signal-safe.
    static bool entered_by_this_thread() noexcept;
    HANDLE process() const noexcept { return process_; }
    const char* search_path() const noexcept { return search_path_; }
    // Whether the debug-help library is initialised. The caller holds the lock.
    bool initialised() const noexcept { return initialised_; }
    // Open sessions. The caller holds the lock.
    std::size_t sessions() const noexcept { return sessions_; }

    // Opens a session, initialising the library when it is not (one retry after a cleanup). The
    // caller holds the lock. Never throws.
    void ensure_initialised() noexcept;
    // Closes a session; the last one cleans the library up. Takes the lock. Never throws.
    void cleanup() noexcept;
    // Looks `address` up: `info` has room for `room` name characters after it. Takes the lock.
    bool find_symbol(const void* address, SYMBOL_INFO* info, ULONG room, DWORD64& displacement) noexcept;

private:
    HANDLE process_;
    char search_path_[260];
    windows::safe_mutex lock_;
    bool initialised_;
    std::size_t sessions_;
};

}}}} // namespace foundation::core::diag::detail
