#include "fl/log/process_end.hpp"

#include <atomic>

namespace foundation { namespace core { namespace log { namespace internal {

namespace {

std::atomic<bool> process_terminating{false};
static_assert(sizeof(process_terminating) == 1 && std::atomic<bool>::is_always_lock_free,
              "the process-end flag is one lock-free byte");

// In a forked child the sinks and feeding threads belong to the parent: flushing or stopping
// them there would wait for threads that do not exist in the child.
void on_fork_child()
{
    process_terminating.store(true, std::memory_order_relaxed);
}

} // namespace

bool is_process_terminating() noexcept
{
    return process_terminating.load(std::memory_order_relaxed);
}

void set_process_terminating(bool terminating) noexcept
{
    process_terminating.store(terminating, std::memory_order_relaxed);
}

void mark_forked_children_as_terminating() noexcept
{
    static const bool registered = zrpal::register_fork_child_handler(&on_fork_child) != FALSE;
    (void)registered;
}

}}}} // namespace foundation::core::log::internal

BOOL DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_DETACH)
        foundation::core::log::internal::set_process_terminating(reserved != nullptr);
    return TRUE;
}
