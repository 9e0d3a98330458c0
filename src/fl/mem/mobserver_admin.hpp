// The allocation-observer administrator: receives the memory-event library's events and hands each
// to every registered observer, lock-free, on the allocating thread.
#pragma once

#include <atomic>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <boost/shared_ptr.hpp>

#include "fl/diag/windows/safe_mutex.hpp"
#include "fl/mem/mobserver.hpp"
#include "fl/mem/observer_set_holder.hpp"

namespace foundation { namespace core { namespace mem {

// The record the memory-event library passes to the event function.
struct MObserverEvent {
    std::uint32_t kind;  // 0 malloc, 1 calloc, 2 realloc, 3 free
    std::uint32_t phase; // 0 before the operation, anything else after
    tevEventArgs args;
};
static_assert(sizeof(MObserverEvent) == 64, "two 32-bit words and seven 64-bit words");

namespace detail {

using tev_event_function = void (*)(const MObserverEvent*);

// The memory-event library's entry points (null: missing).
struct tev_entry_points {
    void (*set_event_fcnP)(tev_event_function)       = nullptr;
    void (*collect_stacks)(const std::bitset<4>*)    = nullptr;
    void* (*malloc_bypass)(std::size_t)              = nullptr;
    void* (*calloc_bypass)(std::size_t, std::size_t) = nullptr;
    void* (*realloc_bypass)(void*, std::size_t)      = nullptr;
    void (*free_bypass)(void*)                       = nullptr;
    int (*init)()                                    = nullptr;
    void (*disable)()                                = nullptr;
};

// Hazard records when VELDAR_MOBSERVE_CONCURRENT_THREADS is unset or 0, and the most it may ask for.
constexpr std::uint64_t default_hp_records = 512;
constexpr std::uint64_t max_hp_records     = 65536;

} // namespace detail

// One per process, built by the memory manager and never destroyed while it is published. Every
// member may be called on any thread.
class MObserverAdmin {
public:
    // Reads VELDAR_MOBSERVE_CONCURRENT_THREADS (ending the process when it is not a number) and
    // VELDAR_TEV_DEBUG, resolves the memory-event library's entry points and initialises it, builds
    // the hazard records and then publishes itself as the process's administrator; with
    // VELDAR_TEV_DEBUG, writes each entry point and "Succeeded init TEV" to std::cerr. Without the
    // event or bypass entry points the administrator is not usable() and not published. Throws the
    // object of except::bad_alloc() when the bypass memory runs out (nothing is published then).
    MObserverAdmin();
    // The same over the given entry points, without the library (and without the entry-point lines).
    explicit MObserverAdmin(const detail::tev_entry_points& entry_points);
    // Withdraws the administrator from the process when it is the published one.
    ~MObserverAdmin();

    MObserverAdmin(const MObserverAdmin&)            = delete;
    MObserverAdmin& operator=(const MObserverAdmin&) = delete;

    bool usable() const noexcept { return holder_ != nullptr; }

    // Calls observer->connect(), then registers the observer; the first one registers the event
    // function with the library. Throws what connect() throws and the object of except::bad_alloc()
    // (the observer is not registered then). Takes the registration lock.
    void add(boost::shared_ptr<MObserverBase> observer);
    // Removes the observer (one that is not registered changes nothing) and then calls its
    // disconnect(); removing the last one removes the event function, and ends the process when
    // events were dropped for want of records. Throws as add().
    void remove(boost::shared_ptr<MObserverBase> observer);
    // Stacks for `kinds` on behalf of no observer, or of `requester` while it is registered; the
    // library is asked for the union of the requests. Takes the registration lock; never throws.
    void collect_stacks(const std::bitset<4>& kinds) noexcept;
    void collect_stacks(const std::bitset<4>& kinds, MObserverBase& requester) noexcept;

    // VELDAR_MOBSERVE_CONCURRENT_THREADS: unset 0, else its digits, at most
    // detail::max_hp_records. Any other text (a sign, a blank, the empty text, an overflow) ends the
    // process with "<name> is not a number!".
    std::uint64_t get_user_hp_records() const;
    // The hazard records there are now (the configured count, or more added by writers).
    std::uint64_t hp_records() const noexcept { return holder_ != nullptr ? holder_->record_count() : 0; }
    bool events_dropped() const noexcept { return events_dropped_.load(std::memory_order_relaxed); }
    std::bitset<4> stack_mask() const noexcept;

    // Hands `event` to every registered observer (an exception from one is dropped). Never
    // allocates, never blocks; when no record is free the event is dropped.
    void dispatch(const MObserverEvent& event,
                  detail::walk_start start = detail::walk_start::thread_hint) noexcept;

private:
    void set_up();
    void update_stack_mask(bool always) noexcept;

    std::unique_ptr<detail::observer_set_holder> holder_;
    std::atomic<bool> events_dropped_{false};
    std::uint64_t user_hp_records_ = 0;
    std::bitset<4> stack_mask_;
    std::bitset<4> unattributed_stack_kinds_; // asked for on behalf of no observer
    detail::tev_entry_points entry_;
    mutable diag::windows::safe_mutex lock_;
    bool debug_ = false;
};

// The administrator, or null when `observation` is false or the memory-event library (libzrtev.so.0)
// is not the process's heap: not loaded ahead of the C library, or under a sanitizer's heap. Call
// once per process. Throws as MObserverAdmin().
boost::shared_ptr<MObserverAdmin> create_observer_admin(bool observation);

namespace detail {

// As create_observer_admin(true), over the given entry points instead of the library's.
boost::shared_ptr<MObserverAdmin> create_observer_admin(const tev_entry_points& entry_points);

// The memory-event library's entry point `name`, or null. Looks for the library once per process
// (thread-safe). With `debug`, writes "Symbol '<name>' address is <address>" to std::cerr.
using tev_symbol = void (*)();
tev_symbol load_tev_symbol(const char* name, bool debug);

// The event function: MObserverAdmin::dispatch on the published administrator (none: nothing).
void dispatch_event(const MObserverEvent* event) noexcept;

// The published administrator, or null.
MObserverAdmin* published_observer_admin() noexcept;

} // namespace detail

}}} // namespace foundation::core::mem
