#include "fl/diag/symbol_handler.hpp"

#include <atomic>
#include <cstring>

#include "fl/diag/lazy_instance.hpp"

namespace foundation { namespace core { namespace diag { namespace detail {

namespace {

lazy_instance<symbol_handler> the_handler;

// Built when the library is loaded, so that the first report of the process finds it.
[[maybe_unused]] const bool built_at_load = [] {
    try {
        symbol_handler::get();
        return true;
    } catch (...) {
        return false; // built on first use
    }
}();

} // namespace

namespace {

// How deep the calling thread is inside scoped_locks of the handler.
thread_local unsigned lock_depth = 0;

} // namespace

symbol_handler::scoped_lock::scoped_lock(symbol_handler& handler) noexcept : lock_(handler.lock_)
{
    ++lock_depth; // before waiting: a signal handler interrupting the wait must not wait as well
    std::atomic_signal_fence(std::memory_order_seq_cst);
    lock_.lock();
}

symbol_handler::scoped_lock::~scoped_lock()
{
    lock_.unlock();
    std::atomic_signal_fence(std::memory_order_seq_cst);
    --lock_depth; // after the unlock, which gives up the owner before the lock itself
}

bool symbol_handler::entered_by_this_thread() noexcept
{
    return lock_depth > 0;
}

symbol_handler& symbol_handler::get()
{
    return the_handler.get();
}

symbol_handler::symbol_handler() : process_(GetCurrentProcess()), initialised_(false), sessions_(0)
{
    std::memset(search_path_, 0, sizeof search_path_);
    const scoped_lock guard(*this);
    SymSetOptions(SymGetOptions() | SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS | SYMOPT_DEBUG);
    GetModuleFileNameA(nullptr, search_path_, sizeof search_path_);
    // The executable's directory: cut at the last separator, when there is one.
    if (char* separator = std::strrchr(search_path_, '/'))
        *separator = '\0';
}

void symbol_handler::ensure_initialised() noexcept
{
    ++sessions_;
    if (initialised_)
        return;
    initialised_ = SymInitialize(process_, search_path_, TRUE) == TRUE;
    if (!initialised_) {
        SymCleanup(process_);
        initialised_ = SymInitialize(process_, search_path_, TRUE) == TRUE;
    }
}

void symbol_handler::cleanup() noexcept
{
    const scoped_lock guard(*this);
    if (sessions_ > 0)
        --sessions_;
    if (sessions_ == 0) {
        SymCleanup(process_);
        initialised_ = false;
    }
}

bool symbol_handler::find_symbol(const void* address, SYMBOL_INFO* info, ULONG room,
                                 DWORD64& displacement) noexcept
{
    info->SizeOfStruct = sizeof(SYMBOL_INFO);
    info->MaxNameLen   = room;
    const scoped_lock guard(*this);
    return SymFromAddr(process_, reinterpret_cast<DWORD64>(address), &displacement, info) == TRUE;
}

}}}} // namespace foundation::core::diag::detail
