// Stack traces: fixed-capacity arrays of return addresses kept inside the object, so that capturing
// and copying one never allocates. Printing one (format) follows the stream's trace format, chosen
// with the symbolic (the default), numeric and raw manipulators.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <iterator>
#include <type_traits>
#include <utility>

#include "fl/export.hpp"

namespace foundation { namespace core { namespace diag {

class thread_context;

// The logic of every trace; basic_stacktrace<N> supplies the storage of N frames, which follows this
// object immediately in memory. Frame 0 is the innermost (most recent) return address. A trace is
// not shared: callers synchronise access to one object themselves.
class FL_CORE_API stacktrace_base {
public:
    using iterator               = const void**;
    using const_iterator         = const void* const*;
    using reverse_iterator       = std::reverse_iterator<iterator>;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    // Replaces the contents with the calling thread's stack, dropping `skip` innermost frames
    // (frame 0 lies in this function). Takes no lock, never allocates, never throws, also on the
    // first capture in the process and on a thread; async-signal-safe. A corrupt stack ends the
    // trace at the last frame that could be read.
    void capture(std::size_t skip) noexcept;
    // Replaces the contents with the stack that `ctx` describes (frame 0 is its instruction
    // pointer), dropping `skip` innermost frames; a damaged context (a wild stack or instruction
    // pointer) ends the trace instead of faulting. Takes the symbol handler's lock. Throws
    // bad_thread_context "cannot capture stack for empty thread context" when `ctx` is empty (the
    // trace stays as it was), and what building the symbol handler throws.
    void capture(const thread_context& ctx, std::size_t skip);

    std::size_t size() const noexcept { return static_cast<std::size_t>(end_ - first_slot()); }
    bool empty() const noexcept { return end_ == first_slot(); }
    std::size_t max_size() const noexcept { return max_size_; }

    // Frame i, no bounds check.
    const void*& operator[](std::size_t i) noexcept { return first_slot()[i]; }
    const void* const& operator[](std::size_t i) const noexcept { return first_slot()[i]; }

    iterator begin() noexcept { return first_slot(); }
    iterator end() noexcept { return end_; }
    const_iterator begin() const noexcept { return first_slot(); }
    const_iterator end() const noexcept { return end_; }
    // Outermost frame first.
    reverse_iterator rbegin() noexcept { return reverse_iterator(end()); }
    reverse_iterator rend() noexcept { return reverse_iterator(begin()); }
    const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }

    // The first min(size) frames of both are equal (an empty trace matches every trace).
    bool compare_top(const stacktrace_base& other) const noexcept;
    // With at least n frames each: the first n are equal; else both are equal as a whole.
    bool compare_top_n(std::size_t n, const stacktrace_base& other) const noexcept;
    // The last min(size) frames of both are equal, aligned at the outermost end.
    bool compare_bottom(const stacktrace_base& other) const noexcept;
    // With at least n frames each: the last n are equal; else both are equal as a whole.
    bool compare_bottom_n(std::size_t n, const stacktrace_base& other) const noexcept;

    // Prints the frames from the first one equal to `start` (all of them for null; nothing when no
    // frame equals it), numbered from 0, in the stream's trace format; returns `os`. The stream's
    // flags and fill are restored afterwards, also when the stream throws. A symbolic listing takes
    // the symbol handler's lock around each lookup (never while writing) and may allocate; numeric
    // and raw listings only write.
    std::ostream& format(std::ostream& os, const void* start) const;

    friend FL_CORE_API void swap(stacktrace_base& a, stacktrace_base& b) noexcept;

protected:
    // Capacity `max`, `size` slots counted as captured (the derived class fills them).
    stacktrace_base(std::size_t max, std::size_t size) noexcept : max_size_(max), end_(first_slot() + size) {}
    // Capacity `max`, empty; when `capture`, capture(skip).
    stacktrace_base(std::size_t max, std::size_t skip, bool capture) noexcept;
    // Capacity `max`, then capture(ctx, skip).
    stacktrace_base(const thread_context& ctx, std::size_t max, std::size_t skip);

    // A base alone cannot be copied: its frames live in the derived object.
    stacktrace_base(const stacktrace_base&) = delete;
    // Copies the innermost frames of `other` that fit this capacity; the capacity stays.
    stacktrace_base& operator=(const stacktrace_base& other) noexcept
    {
        const std::size_t n = std::min(other.size(), max_size_);
        std::copy(other.begin(), other.begin() + n, first_slot());
        end_ = first_slot() + n;
        return *this;
    }
    ~stacktrace_base() = default;

    // Counts the first `n` (at most the capacity) slots as captured.
    void set_size(std::size_t n) noexcept { end_ = first_slot() + std::min(n, max_size_); }

private:
    const void** first_slot() noexcept
    {
        return reinterpret_cast<const void**>(reinterpret_cast<unsigned char*>(this) +
                                              sizeof(stacktrace_base));
    }
    const void* const* first_slot() const noexcept
    {
        return reinterpret_cast<const void* const*>(reinterpret_cast<const unsigned char*>(this) +
                                                    sizeof(stacktrace_base));
    }

    std::size_t max_size_;
    const void** end_;
};

// Exchanges the frames of two traces, also of different capacities: each receives the other's
// innermost frames that fit its capacity.
FL_CORE_API void swap(stacktrace_base& a, stacktrace_base& b) noexcept;

// Same size and the same frames in the same order.
FL_CORE_API bool operator==(const stacktrace_base& a, const stacktrace_base& b) noexcept;
inline bool operator!=(const stacktrace_base& a, const stacktrace_base& b) noexcept
{
    return !(a == b);
}

// Trace formats of a stream: each manipulator stays on the stream until another one changes it.
FL_CORE_API std::ostream& symbolic(std::ostream& os); // module, offset and symbol per frame (default)
FL_CORE_API std::ostream& numeric(std::ostream& os);  // index and address
FL_CORE_API std::ostream& raw(std::ostream& os);      // bare addresses

// A trace of at most N frames.
template <std::size_t N>
class basic_stacktrace : public stacktrace_base {
public:
    // Empty; when `capture`, the calling thread's stack without its `skip` innermost frames.
    explicit basic_stacktrace(std::size_t skip = 0, bool capture = true) noexcept
        : stacktrace_base(N, skip, capture)
    {
    }
    // The stack that `ctx` describes (see stacktrace_base::capture).
    explicit basic_stacktrace(const thread_context& ctx, std::size_t skip = 0) : stacktrace_base(ctx, N, skip)
    {
    }
    // The frames of [first, last), innermost first; those beyond N are dropped.
    template <class FrameIterator, class = std::enable_if_t<std::is_convertible<
                                       decltype(*std::declval<FrameIterator&>()), const void*>::value>>
    basic_stacktrace(FrameIterator first, FrameIterator last) noexcept : stacktrace_base(N, 0)
    {
        std::size_t n = 0;
        for (; first != last && n < N; ++first)
            frames[n++] = *first;
        set_size(n);
    }
    basic_stacktrace(const basic_stacktrace& other) noexcept : stacktrace_base(N, 0)
    {
        stacktrace_base::operator=(other);
    }
    basic_stacktrace& operator=(const basic_stacktrace& other) noexcept
    {
        stacktrace_base::operator=(other);
        return *this;
    }
    basic_stacktrace& operator=(basic_stacktrace&& other) noexcept
    {
        swap(other, *this);
        return *this;
    }

    // Lexicographic over the frames as unsigned addresses; a proper prefix is less.
    bool operator<(const stacktrace_base& other) const noexcept
    {
        return std::lexicographical_compare(
            begin(), end(), other.begin(), other.end(), [](const void* a, const void* b) {
                return reinterpret_cast<std::uintptr_t>(a) < reinterpret_cast<std::uintptr_t>(b);
            });
    }

private:
    const void* frames[N];
};

}}} // namespace foundation::core::diag
