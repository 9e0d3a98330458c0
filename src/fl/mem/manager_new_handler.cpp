#include <atomic>
#include <new>

#include "fl/diag/terminate.hpp"
#include "fl/except/bad_alloc.hpp"
#include "fl/mem/manager_impl.hpp"

namespace foundation { namespace core { namespace mem { namespace detail {

namespace {

// Written before manager_new_handler is installed; read by it on any thread.
std::atomic<std::new_handler> fallback{nullptr};
// The handler installed before the manager's own, as the first installation found it.
std::atomic<std::new_handler> handler_before{nullptr};
std::atomic<bool> installed_once{false};

thread_local std::new_handler thread_handler = nullptr;

} // namespace

void manager_new_handler()
{
    if (const std::new_handler own = thread_handler) {
        own();
        return;
    }
    if (const std::new_handler process = fallback.load(std::memory_order_acquire)) {
        process();
        return;
    }
    throw std::bad_alloc();
}

void throw_bad_alloc_handler()
{
    throw except::bad_alloc();
}

void out_of_memory_handler()
{
    diag::terminate("Out of memory", nullptr, 0, nullptr);
}

void install_new_handler(bool throw_on_failure) noexcept
{
    // Construction is serialised by the once flag, so only one thread gets here at a time.
    if (!installed_once.load(std::memory_order_acquire)) {
        std::new_handler before = std::get_new_handler();
        if (before == &manager_new_handler)
            before = nullptr;
        handler_before.store(before, std::memory_order_relaxed);
        installed_once.store(true, std::memory_order_release);
    }
    fallback.store(throw_on_failure ? &throw_bad_alloc_handler
                                    : handler_before.load(std::memory_order_relaxed),
                   std::memory_order_release);
    std::set_new_handler(&manager_new_handler);
}

std::new_handler fallback_new_handler() noexcept
{
    return fallback.load(std::memory_order_acquire);
}

bool manager_impl::set_thread_new_handler(bool on)
{
    const bool had_one = thread_handler != nullptr;
    thread_handler     = on ? &out_of_memory_handler : nullptr;
    return had_one;
}

}}}} // namespace foundation::core::mem::detail
