// thread_context: one thread's processor registers, captured on the spot or copied from the
// exception pointers of a fault, compared, printed as a register dump, and handed to
// stacktrace_base::capture to walk the stack they describe.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <stdexcept>
#include <string>

#include "fl/export.hpp"

// The Windows x64 register record and exception pointers, defined by the platform layer; callers
// that only pass them through need no definition.
struct CONTEXT;
struct EXCEPTION_POINTERS;

namespace foundation { namespace core { namespace diag {

namespace windows {

// Storage for one Windows x64 CONTEXT (its first 1232 bytes; the remaining 208 are reserved and
// only ever copied). No member allocates or throws, except format_data, which throws what the
// stream throws.
class FL_CORE_API context_base {
public:
    // Copy all 1440 bytes.
    context_base& operator=(const context_base& other) = default;
    context_base& operator=(context_base&& other)      = default;

    // The stored CONTEXT.
    const CONTEXT* get_data() const noexcept;

protected:
    // Leaves the storage uninitialised.
    context_base() noexcept {}
    context_base(const context_base& other) = default;
    ~context_base()                         = default;

    // Records the registers of the calling thread at this call; returns true. Async-signal-safe.
    bool capture_data() noexcept;
    // Copies the 1232 bytes of *p->ContextRecord; returns true. Neither `p` nor its record may be null.
    bool set_data(const EXCEPTION_POINTERS* p) noexcept;
    // True when the first 1232 bytes of both storages are equal.
    bool compare_data(const context_base& other) const noexcept;
    // The register dump: three-letter names right-aligned in 4 columns, " = ", the value in hex
    // filled with '0' to 16 digits (8 for the flags, 4 for segments), two entries a line, ending with
    // std::endl. Leaves the stream in decimal with a space as fill.
    std::ostream& format_data(std::ostream& os) const;

private:
    alignas(16) unsigned char data_[1440];
};

} // namespace windows

// A thread's register context, or an empty one (which may hold any bytes). A plain value: copy,
// compare and capture never allocate; not shared between threads.
class FL_CORE_API thread_context : public windows::context_base {
    using unspecified_bool_type = void (thread_context::*)() const;

public:
    // Captures the calling thread's registers when `capture`, else empty.
    thread_context(bool capture = true) noexcept;
    // A copy of the context of `p`; empty when `p` or its context record is null.
    thread_context(const EXCEPTION_POINTERS* p) noexcept;
    // As the previous one, for callers without the platform's declarations.
    thread_context(const void* p) noexcept;
    // Empty.
    thread_context(std::nullptr_t) noexcept;
    thread_context(const thread_context& other) noexcept;
    thread_context& operator=(const thread_context& other) noexcept;

    // Captures the calling thread's registers.
    void capture() noexcept;
    // A copy of the context of `p`; null `p` (or a null context record) makes it empty, storage untouched.
    void reset(const EXCEPTION_POINTERS* p) noexcept;
    // Both empty: true; one empty: false; else the stored registers compared byte for byte.
    bool compare(const thread_context& other) const noexcept;
    // "(empty)\n" when empty, else the register dump. Throws what the stream throws.
    std::ostream& format(std::ostream& os) const;

    // True exactly when the context holds data.
    operator unspecified_bool_type() const noexcept
    {
        return has_data_ ? &thread_context::unspecified_bool : nullptr;
    }

private:
    void unspecified_bool() const {}

    bool has_data_;
};

// A stack capture was asked of an empty thread context.
class FL_CORE_API bad_thread_context : public std::invalid_argument {
public:
    explicit bad_thread_context(const std::string& message);
    bad_thread_context(const bad_thread_context& other)            = default;
    bad_thread_context(bad_thread_context&& other)                 = default;
    bad_thread_context& operator=(const bad_thread_context& other) = default;
    bad_thread_context& operator=(bad_thread_context&& other)      = default;
    ~bad_thread_context() override;
};

}}} // namespace foundation::core::diag
