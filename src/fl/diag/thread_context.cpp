#include "fl/diag/thread_context.hpp"

#include <cstring>
#include <ostream>

#include "zrpal/windows.hpp"

namespace foundation { namespace core { namespace diag {

namespace windows {

static_assert(sizeof(CONTEXT) == 1232, "the stored part of the storage");
static_assert(sizeof(context_base) == 1440 && alignof(context_base) == 16, "1440 bytes, 16-byte aligned");

const CONTEXT* context_base::get_data() const noexcept
{
    return reinterpret_cast<const CONTEXT*>(data_);
}

namespace {

// Inlined into each public capture, so that the recorded frame is only one call below the caller's:
// a walk from the context then passes through return slots that the caller's later calls rewrite
// with addresses in the caller itself, rather than through stale frames of deeper helpers.
__attribute__((always_inline)) inline void record_registers(unsigned char* storage) noexcept
{
    RtlCaptureContext(reinterpret_cast<CONTEXT*>(storage));
}

} // namespace

bool context_base::capture_data() noexcept
{
    record_registers(data_);
    return true;
}

bool context_base::set_data(const EXCEPTION_POINTERS* p) noexcept
{
    std::memcpy(data_, p->ContextRecord, sizeof(CONTEXT));
    return true;
}

bool context_base::compare_data(const context_base& other) const noexcept
{
    return std::memcmp(data_, other.data_, sizeof(CONTEXT)) == 0;
}

namespace {

// One entry of the dump: " NAME = value", the name right-aligned in 4 columns, the value in
// hexadecimal filled with '0' to `digits` (upper-case digits when the stream asks for them).
// Written whole, so that none of the caller's width, adjustment, base prefix or locale applies.
void entry(std::ostream& os, const char* name, unsigned long long value, int digits)
{
    const char* const hex = (os.flags() & std::ios_base::uppercase) ? "0123456789ABCDEF" : "0123456789abcdef";
    char text[32];
    std::size_t n            = 0;
    text[n++]                = ' ';
    const std::size_t length = std::strlen(name);
    for (std::size_t pad = length; pad < 4; ++pad)
        text[n++] = ' ';
    std::memcpy(text + n, name, length);
    n += length;
    std::memcpy(text + n, " = ", 3);
    n += 3;
    char digits_text[16];
    int count = 0;
    do {
        digits_text[count++] = hex[value & 0xF];
        value >>= 4;
    } while (value != 0 && count < 16);
    for (int pad = count; pad < digits; ++pad)
        text[n++] = '0';
    while (count > 0)
        text[n++] = digits_text[--count];
    os.write(text, static_cast<std::streamsize>(n));
}

} // namespace

std::ostream& context_base::format_data(std::ostream& os) const
{
    const CONTEXT& c = *get_data();
    entry(os, "RAX", c.Rax, 16), entry(os, "RBX", c.Rbx, 16), os.put('\n');
    entry(os, "RCX", c.Rcx, 16), entry(os, "RDX", c.Rdx, 16), os.put('\n');
    entry(os, "RSP", c.Rsp, 16), entry(os, "RBP", c.Rbp, 16), os.put('\n');
    entry(os, "RSI", c.Rsi, 16), entry(os, "RDI", c.Rdi, 16), os.put('\n');
    os.write(" \n", 2);
    entry(os, "R8", c.R8, 16), entry(os, "R9", c.R9, 16), os.put('\n');
    entry(os, "R10", c.R10, 16), entry(os, "R11", c.R11, 16), os.put('\n');
    entry(os, "R12", c.R12, 16), entry(os, "R13", c.R13, 16), os.put('\n');
    entry(os, "R14", c.R14, 16), entry(os, "R15", c.R15, 16), os.put('\n');
    os.write(" \n", 2);
    entry(os, "RIP", c.Rip, 16), entry(os, "EFL", c.EFlags, 8), os.put('\n');
    os.write(" \n", 2);
    entry(os, "CS", c.SegCs, 4), entry(os, "FS", c.SegFs, 4), entry(os, "GS", c.SegGs, 4);
    os.setf(std::ios_base::dec, std::ios_base::basefield);
    os.fill(' ');
    return os << std::endl;
}

} // namespace windows

thread_context::thread_context(bool capture) noexcept : has_data_(capture)
{
    if (capture)
        windows::record_registers(reinterpret_cast<unsigned char*>(const_cast<CONTEXT*>(get_data())));
}

thread_context::thread_context(const EXCEPTION_POINTERS* p) noexcept : has_data_(false)
{
    reset(p);
}

thread_context::thread_context(const void* p) noexcept
    : thread_context(static_cast<const EXCEPTION_POINTERS*>(p))
{
}

thread_context::thread_context(std::nullptr_t) noexcept : has_data_(false) {}

thread_context::thread_context(const thread_context& other) noexcept
    : context_base(other), has_data_(other.has_data_)
{
}

thread_context& thread_context::operator=(const thread_context& other) noexcept
{
    context_base::operator=(other);
    has_data_ = other.has_data_;
    return *this;
}

void thread_context::capture() noexcept
{
    windows::record_registers(reinterpret_cast<unsigned char*>(const_cast<CONTEXT*>(get_data())));
    has_data_ = true;
}

void thread_context::reset(const EXCEPTION_POINTERS* p) noexcept
{
    // A null record is treated as null pointers: there is nothing to copy.
    if (p == nullptr || p->ContextRecord == nullptr) {
        has_data_ = false;
        return;
    }
    has_data_ = set_data(p);
}

bool thread_context::compare(const thread_context& other) const noexcept
{
    if (!has_data_ || !other.has_data_)
        return has_data_ == other.has_data_;
    return compare_data(other);
}

std::ostream& thread_context::format(std::ostream& os) const
{
    if (!has_data_)
        return os << "(empty)\n";
    return format_data(os);
}

bad_thread_context::bad_thread_context(const std::string& message) : std::invalid_argument(message) {}

bad_thread_context::~bad_thread_context() = default;

}}} // namespace foundation::core::diag
