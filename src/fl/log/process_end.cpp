#include "fl/log/process_end.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include "fl/log/diagnostic_logger.hpp"

namespace foundation { namespace core { namespace log {
namespace internal {

namespace {

std::atomic<bool> process_terminating{false};
std::atomic<bool> inherited_state{false};
std::atomic<bool> logging_ended{false};
static_assert(sizeof(process_terminating) == 1 && std::atomic<bool>::is_always_lock_free,
              "the process-end flag is one lock-free byte");

// In a forked child the sinks and feeding threads belong to the parent: flushing or stopping
// them there would wait for threads that do not exist in the child, and the locks of the record
// path may be held by parent threads that are gone.
void on_fork_child()
{
    process_terminating.store(true, std::memory_order_relaxed);
    inherited_state.store(true, std::memory_order_relaxed);
}

// Uses of the expression engine in progress (see logging_use).
std::atomic<int> open_uses{0};
constexpr std::chrono::milliseconds longest_wait_for_uses{1000};

struct logging_end_marker {
    ~logging_end_marker()
    {
        logging_ended.store(true, std::memory_order_seq_cst);
        const auto give_up = std::chrono::steady_clock::now() + longest_wait_for_uses;
        while (open_uses.load(std::memory_order_seq_cst) != 0 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
};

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

bool is_inherited_state() noexcept
{
    return inherited_state.load(std::memory_order_relaxed);
}

void leave_inherited_state() noexcept
{
    inherited_state.store(false, std::memory_order_relaxed);
    process_terminating.store(false, std::memory_order_relaxed);
}

bool is_logging_off() noexcept
{
    return logging_ended.load(std::memory_order_relaxed) || inherited_state.load(std::memory_order_relaxed);
}

bool has_logging_ended() noexcept
{
    return logging_ended.load(std::memory_order_relaxed);
}

logging_use::logging_use() noexcept : entered_(true)
{
    open_uses.fetch_add(1, std::memory_order_seq_cst);
    if (logging_ended.load(std::memory_order_seq_cst)) {
        open_uses.fetch_sub(1, std::memory_order_seq_cst);
        entered_ = false;
    }
}

logging_use::~logging_use()
{
    if (entered_)
        open_uses.fetch_sub(1, std::memory_order_seq_cst);
}

void end_logging_at_exit() noexcept
{
    static logging_end_marker marker;
    (void)marker;
}

} // namespace internal

namespace detail {

bool logging_is_off() noexcept
{
    return internal::is_logging_off();
}

} // namespace detail

}}} // namespace foundation::core::log

BOOL DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_DETACH)
        foundation::core::log::internal::set_process_terminating(reserved != nullptr);
    return TRUE;
}
