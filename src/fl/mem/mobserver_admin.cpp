/*
 * Turns the events of an interposed memory-event library into calls on registered observers.
 * Construction resolves the library's entry points, stores its bypass functions, builds the hazard
 * records and, as the last step, publishes the administrator through one atomic pointer. Events
 * enter through dispatch_event and run without a lock on the thread that raised them, while
 * registration and stack requests take lock_. The event function is set when the observer set
 * stops being empty and taken back when it becomes empty again.
 */
#include "fl/mem/mobserver_admin.hpp"

#include <cstdlib>
#include <iostream>
#include <mutex>

#include <boost/format.hpp>

#include "fl/diag/terminate.hpp"
#include "zrpal/windows.hpp"

namespace foundation { namespace core { namespace mem {

namespace {

constexpr const char* records_variable = "VELDAR_MOBSERVE_CONCURRENT_THREADS";
constexpr const char* debug_variable   = "VELDAR_TEV_DEBUG";
constexpr const char* source_file      = "fl/mem/mobserveradmin";

std::atomic<MObserverAdmin*> administrator{nullptr};

// Only presence is tested, so the variable set to "0" turns the output on as well.
bool debug_requested() noexcept
{
    return zrpal::read_environment(debug_variable) != nullptr;
}

template <class F>
void resolve_tev_function(const char* name, bool debug, F& slot)
{
    // A symbol that is not found leaves the slot null, which set_up() and update_stack_mask() test
    // before they use it.
    slot = reinterpret_cast<F>(detail::load_tev_symbol(name, debug));
}

// Releases a record that a set change handed over.
struct record_release {
    detail::hp_record* record;
    // Until this runs, the record's hazard keeps the new set from being deleted. Declared after
    // the lock guard in add() and remove(), it releases the record before the lock is given up, on
    // exceptions too.
    ~record_release() { detail::observer_set_holder::release(record); }
};

bool is_empty(const detail::observer_set* set) noexcept
{
    // Null means that no set was ever published; an empty set is what erasing the last observer
    // leaves behind.
    return set == nullptr || set->empty();
}

// Maps kind and phase to one hook: kind 2 with phase 0 calls realloc_pre, kind 2 with phase 1
// realloc_post, and an unknown kind calls nothing. Catching here, per observer, lets dispatch() go
// on to the next observer after one has thrown.
void deliver(MObserverBase& observer, const MObserverEvent& event) noexcept
{
    const bool before = event.phase == 0;
    try {
        switch (event.kind) {
        case 0:
            before ? observer.malloc_pre(event.args) : observer.malloc_post(event.args);
            break;
        case 1:
            before ? observer.calloc_pre(event.args) : observer.calloc_post(event.args);
            break;
        case 2:
            before ? observer.realloc_pre(event.args) : observer.realloc_post(event.args);
            break;
        case 3:
            before ? observer.free_pre(event.args) : observer.free_post(event.args);
            break;
        default:
            break;
        }
    } catch (...) {
        // Never through the heap call that raised the event.
    }
}

} // namespace

namespace detail {

// The bypass functions of the library in use, published before the first records are built.
struct bypass_functions {
    // While null, the exported functions below fall back to the C heap. The administrator's
    // destructor does not reset these, so its holder's blocks still go back through the function
    // that matches their allocation.
    std::atomic<void* (*)(std::size_t)> malloc_{nullptr};
    std::atomic<void* (*)(std::size_t, std::size_t)> calloc_{nullptr};
    std::atomic<void* (*)(void*, std::size_t)> realloc_{nullptr};
    std::atomic<void (*)(void*)> free_{nullptr};
};
bypass_functions bypass;

tev_symbol load_tev_symbol(const char* name, bool debug)
{
    // A failed lookup is remembered too: every later symbol is then null without another search.
    static const HMODULE module = zrpal::load_interposing_module("libzrtev.so.0", "malloc");
    const FARPROC address       = module != nullptr ? GetProcAddress(module, name) : nullptr;
    // A function pointer streamed as it is would print as a bool, hence the way through an integer
    // to const void*.
    if (debug)
        std::cerr << "Symbol '" << name << "' address is "
                  << reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(address)) << std::endl;
    return zrpal::function_cast<tev_symbol>(address);
}

void dispatch_event(const MObserverEvent* event) noexcept
{
    // The acquire load pairs with the release store at the end of set_up(), so a thread that sees
    // the pointer also sees holder_ built.
    if (MObserverAdmin* admin = administrator.load(std::memory_order_acquire);
        admin != nullptr && event != nullptr)
        admin->dispatch(*event);
}

MObserverAdmin* published_observer_admin() noexcept
{
    return administrator.load(std::memory_order_acquire);
}

boost::shared_ptr<MObserverAdmin> create_observer_admin(const tev_entry_points& entry_points)
{
    boost::shared_ptr<MObserverAdmin> admin(new MObserverAdmin(entry_points));
    if (!admin->usable())
        admin.reset();
    return admin;
}

} // namespace detail

// Without an administrator, the C heap (the memory-event library serves both from it).
void* MObserverAdmin_bypass_malloc(std::size_t size) noexcept
{
    // Loaded once into a local, so the pointer that is tested is the one that is called.
    const auto function = detail::bypass.malloc_.load(std::memory_order_acquire);
    return function != nullptr ? function(size) : std::malloc(size);
}

void* MObserverAdmin_bypass_calloc(std::size_t count, std::size_t size) noexcept
{
    const auto function = detail::bypass.calloc_.load(std::memory_order_acquire);
    return function != nullptr ? function(count, size) : std::calloc(count, size);
}

void* MObserverAdmin_bypass_realloc(void* block, std::size_t size) noexcept
{
    const auto function = detail::bypass.realloc_.load(std::memory_order_acquire);
    return function != nullptr ? function(block, size) : std::realloc(block, size);
}

void MObserverAdmin_bypass_free(void* block) noexcept
{
    const auto function = detail::bypass.free_.load(std::memory_order_acquire);
    function != nullptr ? function(block) : std::free(block);
}

boost::shared_ptr<MObserverAdmin> create_observer_admin(bool observation)
{
    if (!observation)
        return {};
    // Probed before anything is built: without the library, the record count is not read, and a
    // malformed one does not end the process. With debug output on, this symbol's line appears
    // twice, here and from the constructor.
    if (detail::load_tev_symbol("tev_set_event_fcnP", debug_requested()) == nullptr)
        return {};
    boost::shared_ptr<MObserverAdmin> admin(new MObserverAdmin());
    if (!admin->usable())
        admin.reset();
    return admin;
}

MObserverAdmin::MObserverAdmin()
{
    // Read first, so that a malformed count ends the process before the library is initialised.
    user_hp_records_ = get_user_hp_records();
    debug_           = debug_requested();
    resolve_tev_function("tev_set_event_fcnP", debug_, entry_.set_event_fcnP);
    resolve_tev_function("tev_collect_stacks", debug_, entry_.collect_stacks);
    resolve_tev_function("tev_malloc_bypass", debug_, entry_.malloc_bypass);
    resolve_tev_function("tev_calloc_bypass", debug_, entry_.calloc_bypass);
    resolve_tev_function("tev_realloc_bypass", debug_, entry_.realloc_bypass);
    resolve_tev_function("tev_free_bypass", debug_, entry_.free_bypass);
    resolve_tev_function("tev_init", debug_, entry_.init);
    resolve_tev_function("tev_disable", debug_, entry_.disable);
    set_up();
}

MObserverAdmin::MObserverAdmin(const detail::tev_entry_points& entry_points) : entry_(entry_points)
{
    user_hp_records_ = get_user_hp_records();
    debug_           = debug_requested();
    set_up();
}

MObserverAdmin::~MObserverAdmin()
{
    // A published administrator destroyed (its owner failed to take it) is published no longer.
    MObserverAdmin* self = this;
    // The exchange succeeds only when this administrator is the published one; one that never
    // became usable leaves another's pointer alone. It runs before holder_ is destroyed, so later
    // events find null.
    administrator.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

void MObserverAdmin::set_up()
{
    // Events and the bookkeeping's memory cannot do without these.
    if (entry_.set_event_fcnP == nullptr || entry_.malloc_bypass == nullptr ||
        entry_.calloc_bypass == nullptr || entry_.realloc_bypass == nullptr || entry_.free_bypass == nullptr)
        return;
    // Optional, like collect_stacks: a missing init does not make the administrator unusable.
    if (entry_.init != nullptr)
        entry_.init();
    if (debug_)
        std::cerr << "Succeeded init TEV" << std::endl;
    // Stored before the holder is built, because its records are allocated through these. In the
    // other order they would come from std::malloc and later go to free_bypass.
    detail::bypass.malloc_.store(entry_.malloc_bypass, std::memory_order_release);
    detail::bypass.calloc_.store(entry_.calloc_bypass, std::memory_order_release);
    detail::bypass.realloc_.store(entry_.realloc_bypass, std::memory_order_release);
    detail::bypass.free_.store(entry_.free_bypass, std::memory_order_release);
    const std::uint64_t records = user_hp_records_ != 0 ? user_hp_records_ : detail::default_hp_records;
    holder_.reset(new detail::observer_set_holder(records));
    // Only a complete administrator is ever seen by the event function and the bypass exports.
    administrator.store(this, std::memory_order_release);
}

// Accumulates decimal digits and stops at the first character that does not fit. "70000" is
// accepted and comes back as 65536, the upper limit; the empty text fails before the loop starts.
std::uint64_t MObserverAdmin::get_user_hp_records() const
{
    const char* text = zrpal::read_environment(records_variable);
    if (text == nullptr)
        return 0;
    std::uint64_t value = 0;
    bool number         = *text != '\0';
    for (const char* c = text; number && *c != '\0'; ++c) {
        // Unsigned subtraction folds both range checks into one: '-' is 45, and 45 - 48 wraps to a
        // huge value above 9.
        const unsigned digit = static_cast<unsigned>(*c) - '0';
        // Tests for overflow before multiplying: 18446744073709551615 still passes, while a last
        // digit of 6 lowers the bound to 1844674407370955160 and is rejected.
        if (digit > 9 || value > (UINT64_MAX - digit) / 10)
            number = false;
        else
            value = value * 10 + digit;
    }
    if (!number)
        diag::terminate(boost::format("%s is not a number!") % records_variable, source_file, 254,
                        __PRETTY_FUNCTION__);
    return value < detail::max_hp_records ? value : detail::max_hp_records;
}

std::bitset<4> MObserverAdmin::stack_mask() const noexcept
{
    // stack_mask_ is a plain bitset that update_stack_mask() rewrites under this lock.
    const std::lock_guard<diag::windows::safe_mutex> guard(lock_);
    return stack_mask_;
}

void MObserverAdmin::add(boost::shared_ptr<MObserverBase> observer)
{
    // Runs before the lock is taken and before the observer is in the set, so a throw leaves the
    // registration untouched. Adding an observer twice calls connect() twice, though the set keeps
    // one entry.
    observer->connect();
    const std::lock_guard<diag::windows::safe_mutex> guard(lock_);
    const bool was_empty = is_empty(holder_->current_for_writer());
    const auto changed =
        holder_->update_observer_set(detail::observer_set_holder::set_change::insert, observer);
    const record_release release{changed.record};
    // Only the step from empty to non-empty sets the event function. The new set is already
    // published by then, so the first event finds the observer.
    if (was_empty && !is_empty(changed.set)) {
        if (user_hp_records_ != 0 && debug_)
            std::cerr << "\nMObserverAdmin INFO: " << records_variable << "=" << user_hp_records_
                      << " (default=" << detail::default_hp_records << ").\n"
                      << std::endl;
        entry_.set_event_fcnP(&detail::dispatch_event);
    }
    // The observer may have asked for stacks before it was registered; its request starts to count
    // here.
    update_stack_mask(false);
}

void MObserverAdmin::remove(boost::shared_ptr<MObserverBase> observer)
{
    {
        const std::lock_guard<diag::windows::safe_mutex> guard(lock_);
        const bool was_empty = is_empty(holder_->current_for_writer());
        const auto changed =
            holder_->update_observer_set(detail::observer_set_holder::set_change::erase, observer);
        const record_release release{changed.record};
        // Drops the removed observer's request; the library is told only if the union changes.
        update_stack_mask(false);
        // Decided on the set as it is now: removing an observer that is not registered leaves the
        // others their events.
        if (!was_empty && is_empty(changed.set)) {
            entry_.set_event_fcnP(nullptr);
            if (events_dropped_.load(std::memory_order_relaxed))
                diag::terminate(
                    boost::format("\nMObserverAdmin ERR: No pre-allocated hp_record.\n"
                                  "  There are more concurrent threads than available hp_records (%d).\n"
                                  "  setenv %s <concurrent threads>+1 and restart.\n") %
                        holder_->record_count() % records_variable,
                    source_file, 223, __PRETTY_FUNCTION__);
        }
    }
    // Called for an observer that was not registered as well. New dispatches no longer see the
    // observer; one that began earlier still walks the old set, whose shared pointer keeps it
    // alive.
    observer->disconnect();
}

void MObserverAdmin::collect_stacks(const std::bitset<4>& kinds) noexcept
{
    const std::lock_guard<diag::windows::safe_mutex> guard(lock_);
    // Replaces the earlier request made for no observer instead of adding to it.
    unattributed_stack_kinds_ = kinds;
    update_stack_mask(true);
}

void MObserverAdmin::collect_stacks(const std::bitset<4>& kinds, MObserverBase& requester) noexcept
{
    const std::lock_guard<diag::windows::safe_mutex> guard(lock_);
    // Kept in the requester itself, so it counts only while the requester is in the published set.
    requester.stack_kinds_ = kinds;
    update_stack_mask(true);
}

// The caller holds lock_. The union is rebuilt from all requests, since a bit can be dropped only
// when nobody else wants it: 0001 for no observer and 0100 from one give 0101, and removing that
// one gives 0001. `always` calls the library even when the mask stays the same.
void MObserverAdmin::update_stack_mask(bool always) noexcept
{
    std::bitset<4> mask = unattributed_stack_kinds_;
    if (const detail::observer_set* set = holder_ != nullptr ? holder_->current_for_writer() : nullptr)
        for (const detail::observer_ptr& observer : *set)
            mask |= observer->stack_kinds_;
    if (mask == stack_mask_ && !always)
        return;
    // Stored in the member first because the library receives its address, which stays valid as
    // long as the administrator.
    stack_mask_ = mask;
    if (entry_.collect_stacks != nullptr)
        entry_.collect_stacks(&stack_mask_);
}

void MObserverAdmin::dispatch(const MObserverEvent& event, detail::walk_start start) noexcept
{
    // The claim makes this thread the record's sole user. An event raised from inside an observer
    // claims a second record, as this one is still active; with a single record it would be
    // dropped.
    detail::hp_record* record = holder_->try_acquire(start);
    if (record == nullptr) {
        // Only noted here; remove() reads the flag when the last observer goes.
        events_dropped_.store(true, std::memory_order_relaxed);
        return;
    }
    // From here until release() the set cannot be deleted, even if a writer replaces it during the
    // walk.
    if (const detail::observer_set* set = holder_->protect_claimed(record)) {
        // In the set's order, without stepping past the last one.
        auto observer = set->begin();
        for (std::size_t left = set->size(); left != 0;) {
            deliver(**observer, event);
            if (--left != 0)
                ++observer;
        }
    }
    // Must follow the walk: once the hazard is cleared, a writer's scan may delete the set.
    detail::observer_set_holder::release(record);
}

}}} // namespace foundation::core::mem
