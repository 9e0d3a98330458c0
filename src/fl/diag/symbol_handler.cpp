#include "fl/diag/symbol_handler.hpp"

#include <cstring>
#include <mutex>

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

symbol_handler& symbol_handler::get()
{
    return the_handler.get();
}

symbol_handler::symbol_handler() : process_(GetCurrentProcess()), initialised_(false), sessions_(0)
{
    std::memset(search_path_, 0, sizeof search_path_);
    const std::lock_guard<windows::safe_mutex> guard(lock_);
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
    const std::lock_guard<windows::safe_mutex> guard(lock_);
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
    const std::lock_guard<windows::safe_mutex> guard(lock_);
    return SymFromAddr(process_, reinterpret_cast<DWORD64>(address), &displacement, info) == TRUE;
}

}}}} // namespace foundation::core::diag::detail
