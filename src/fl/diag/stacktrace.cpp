/*
 * Fills a fixed-capacity array of code addresses, from the calling thread's own stack or by
 * walking out from a saved register context, and compares or swaps such arrays. Frames run from
 * the innermost call outward, and end_ marks where the valid slots stop. Comparisons look at
 * addresses alone.
 */
#include "fl/diag/stacktrace.hpp"

#include <cstring>

#include "fl/diag/symbol_handler.hpp"
#include "fl/diag/thread_context.hpp"
#include "zrpal/windows.hpp"

namespace foundation { namespace core { namespace diag {

stacktrace_base::stacktrace_base(std::size_t max, std::size_t skip, bool capture_now) noexcept
    : max_size_(max), end_(first_slot())
{
    if (capture_now)
        capture(skip);
}

stacktrace_base::stacktrace_base(const thread_context& ctx, std::size_t max, std::size_t skip)
    : max_size_(max), end_(first_slot())
{
    capture(ctx, skip);
}

// Never inlined: frame 0 lies in this function whatever the compiler decides for its callers.
[[gnu::noinline]] void stacktrace_base::capture(std::size_t skip) noexcept
{
    const void** slots  = first_slot();
    // The count comes back in a WORD, so at most 0xFFFF frames are requested.
    const DWORD wanted  = static_cast<DWORD>(std::min<std::size_t>(max_size_, 0xFFFF));
    const DWORD skipped = static_cast<DWORD>(std::min<std::size_t>(skip, 0xFFFFFFFFu));
    WORD count          = RtlCaptureStackBackTrace(
                 skipped, wanted, const_cast<PVOID*>(reinterpret_cast<const void* const*>(slots)), nullptr);
    while (count > 0 && slots[count - 1] == nullptr)
        --count;
    end_ = slots + count;
}

void stacktrace_base::capture(const thread_context& ctx, std::size_t skip)
{
    if (!ctx)
        throw bad_thread_context("cannot capture stack for empty thread context");
    detail::symbol_handler& handler = detail::symbol_handler::get();
    CONTEXT registers;
    // StackWalk64 updates the context as it unwinds, so it gets a copy and the caller's registers
    // stay as they were.
    std::memcpy(&registers, ctx.get_data(), sizeof registers);

    STACKFRAME64 frame;
    std::memset(&frame, 0, sizeof frame);
    frame.AddrPC    = {registers.Rip, 0, AddrModeFlat};
    frame.AddrFrame = {registers.Rbp, 0, AddrModeFlat};
    frame.AddrStack = {registers.Rsp, 0, AddrModeFlat};

    const void** slots = first_slot();
    std::size_t stored = 0;
    {
        // One lock spans the session and the walk, because debug-help calls must not overlap;
        // cleanup() takes it again inside, so it has to be re-entrant.
        const detail::symbol_handler::scoped_lock guard(handler);
        handler.ensure_initialised();
        while (stored < max_size_) {
            if (!StackWalk64(IMAGE_FILE_MACHINE_AMD64, handler.process(), GetCurrentThread(), &frame,
                             &registers, nullptr, SymFunctionTableAccess64, SymGetModuleBase64, nullptr))
                break;
            if (frame.AddrFrame.Offset == 0)
                break;
            // Skipped frames use no slot: with max_size_ 4 and skip 2, up to six frames are walked
            // and the third to sixth stored.
            if (skip > 0) {
                --skip;
                continue;
            }
            slots[stored++] = reinterpret_cast<const void*>(frame.AddrPC.Offset);
        }
        handler.cleanup();
    }
    end_ = slots + stored;
}

// Compares as many innermost frames as the shorter trace has, so an empty trace matches any other.
bool stacktrace_base::compare_top(const stacktrace_base& other) const noexcept
{
    const std::size_t m = std::min(size(), other.size());
    return std::equal(begin(), begin() + m, other.begin());
}

bool stacktrace_base::compare_top_n(std::size_t n, const stacktrace_base& other) const noexcept
{
    // When either trace has fewer than n frames, both must match whole: for n = 3, sizes 2 and 5
    // are unequal.
    if (size() >= n && other.size() >= n)
        return std::equal(begin(), begin() + n, other.begin());
    return *this == other;
}

bool stacktrace_base::compare_bottom(const stacktrace_base& other) const noexcept
{
    const std::size_t m = std::min(size(), other.size());
    return std::equal(end() - m, end(), other.end() - m);
}

bool stacktrace_base::compare_bottom_n(std::size_t n, const stacktrace_base& other) const noexcept
{
    if (size() >= n && other.size() >= n)
        return std::equal(end() - n, end(), other.end() - n);
    return *this == other;
}

void swap(stacktrace_base& a, stacktrace_base& b) noexcept
{
    const std::size_t size_a = a.size(), size_b = b.size();
    // The smaller capacity is the limit: sizes 5 and 2 with capacities 10 and 4 give k = 4, so a
    // ends with 2 frames, b with 4, and a's fifth is dropped.
    const std::size_t k = std::min(std::max(size_a, size_b), std::min(a.max_size(), b.max_size()));
    std::swap_ranges(a.first_slot(), a.first_slot() + k, b.first_slot());
    a.end_ = a.first_slot() + std::min(k, size_b);
    b.end_ = b.first_slot() + std::min(k, size_a);
}

bool operator==(const stacktrace_base& a, const stacktrace_base& b) noexcept
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}}} // namespace foundation::core::diag
