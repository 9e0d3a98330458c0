// lazy_instance<T>: a process-wide object built in place on first use and never destroyed.
//
// Declare one holder per singleton with static storage duration. The holder is constant-initialised
// (all zero when the library is loaded), so it needs no static constructor and can be used from
// other static initialisers; it registers no destructor, so the object outlives the library's
// static destructors.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <type_traits>

namespace foundation { namespace core { namespace diag { namespace detail {

// Bookkeeping of the constructions under way on the calling thread, so that a constructor that
// reaches get() of its own holder is caught instead of spinning for ever. Internal to the once
// protocol below; none of these allocates or throws.
class lazy_construction_scope {
public:
    explicit lazy_construction_scope(const void* holder) noexcept;
    ~lazy_construction_scope();
    lazy_construction_scope(const lazy_construction_scope&)            = delete;
    lazy_construction_scope& operator=(const lazy_construction_scope&) = delete;

    // True when the calling thread is inside the construction of `holder`'s object.
    static bool is_active_on_this_thread(const void* holder) noexcept;

private:
    const void* holder_;
    lazy_construction_scope* outer_;
};

// Ends the process with a message naming `holder_signature`: the constructor of a singleton
// re-entered its own holder and would otherwise wait for itself for ever.
[[noreturn]] void lazy_instance_reentered(const char* holder_signature) noexcept;

template <class T>
class lazy_instance {
public:
    constexpr lazy_instance() noexcept             = default;
    lazy_instance(const lazy_instance&)            = delete;
    lazy_instance& operator=(const lazy_instance&) = delete;

    // The object, built by T's default constructor on the first call. While one thread constructs,
    // the others busy-spin. If the constructor throws, the holder returns to idle, the exception
    // leaves this call unchanged, and the next caller (or a spinning thread) constructs in turn.
    // Once built: one acquire load and one comparison, no lock, no allocation.
    // The constructor must not call get() of the same holder: the process ends if it does.
    T& get()
    {
        const std::uint32_t state = state_.load(std::memory_order_acquire);
        if (state == ready)
            return object();
        return get_slow(state);
    }

private:
    static constexpr std::uint32_t idle               = 0;
    static constexpr std::uint32_t under_construction = 1;
    static constexpr std::uint32_t ready              = 2;

    T& object() noexcept { return *std::launder(reinterpret_cast<T*>(storage_)); }

    // Out of line, so that the ready path of get() stays a load, a comparison and a return.
    [[gnu::noinline, gnu::cold]] T& get_slow(std::uint32_t state)
    {
        bool checked_reentry = false;
        for (;;) {
            if (state == ready)
                return object();
            std::uint32_t observed = idle;
            if (state_.compare_exchange_strong(observed, under_construction, std::memory_order_seq_cst))
                return construct();
            state = observed;
            if (state == under_construction && !checked_reentry) {
                if (lazy_construction_scope::is_active_on_this_thread(this))
                    lazy_instance_reentered(__PRETTY_FUNCTION__);
                checked_reentry = true;
            }
        }
    }

    T& construct()
    {
        const lazy_construction_scope scope(this);
        try {
            ::new (static_cast<void*>(storage_)) T();
        } catch (...) {
            state_.store(idle, std::memory_order_release);
            throw;
        }
        state_.store(ready, std::memory_order_release);
        return object();
    }

    std::atomic<std::uint32_t> state_{idle};
    alignas(T) unsigned char storage_[sizeof(T)]{};
};

}}}} // namespace foundation::core::diag::detail
