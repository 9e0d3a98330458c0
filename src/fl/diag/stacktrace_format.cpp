#include <algorithm>
#include <cstring>
#include <ostream>

#include "fl/diag/frame_symbol_info.hpp"
#include "fl/diag/stacktrace.hpp"

namespace foundation { namespace core { namespace diag {

namespace {

constexpr long format_symbolic = 0, format_numeric = 1, format_raw = 2;

// The stream slot that holds each stream's trace format, allocated once per process.
int format_slot()
{
    static const int slot = std::ios_base::xalloc();
    return slot;
}

std::ostream& set_format(std::ostream& os, long value)
{
    os.iword(format_slot()) = value;
    return os;
}

// Restores a stream's flags and fill when the listing ends, also by an exception.
class stream_state_guard {
public:
    explicit stream_state_guard(std::ostream& os) : os_(os), flags_(os.flags()), fill_(os.fill()) {}
    ~stream_state_guard()
    {
        os_.flags(flags_);
        os_.fill(fill_);
    }
    stream_state_guard(const stream_state_guard&)            = delete;
    stream_state_guard& operator=(const stream_state_guard&) = delete;
    std::ios_base::fmtflags saved() const { return flags_; }

private:
    std::ostream& os_;
    std::ios_base::fmtflags flags_;
    char fill_;
};

unsigned long long address_of(const void* frame)
{
    return reinterpret_cast<std::uintptr_t>(frame);
}

// One listing line, built in place and written to the stream with one call. Holds a line with a
// 259-character module path and a 1999-character symbol name; a longer module text (a module's
// relative-path text has no limit) is cut with a mark. Never allocates.
class line_buffer {
public:
    explicit line_buffer(bool upper_case) noexcept
        : digits_(upper_case ? "0123456789ABCDEF" : "0123456789abcdef")
    {
    }

    void put(char c) noexcept
    {
        if (size_ < sizeof data_)
            data_[size_++] = c;
    }
    void text(const char* s, std::size_t n) noexcept
    {
        n = std::min(n, sizeof data_ - size_);
        std::memcpy(data_ + size_, s, n);
        size_ += n;
    }
    void text(const char* s) noexcept { text(s, std::strlen(s)); }
    // `s` right-aligned in `width` columns, padded with spaces; a longer text is written whole, as
    // far as it leaves `reserved` characters of the buffer free. A text that does not fit is cut and
    // ends in "..." so that the cut shows.
    void right_aligned(const char* s, std::size_t width, std::size_t reserved) noexcept
    {
        const std::size_t n    = std::strlen(s);
        const std::size_t room = sizeof data_ - std::min(sizeof data_, size_ + reserved);
        if (n > room) {
            constexpr std::size_t mark = 3;
            text(s, room > mark ? room - mark : 0);
            text("...", std::min(room, mark));
            return;
        }
        for (std::size_t i = n; i < width; ++i)
            put(' ');
        text(s, n);
    }
    // `value` in base 10 or 16, right-aligned in `width` columns filled with `fill`; never cut.
    void number(unsigned long long value, unsigned base, std::size_t width, char fill) noexcept
    {
        char digits[24];
        std::size_t n = 0;
        do {
            digits[n++] = digits_[value % base];
            value /= base;
        } while (value != 0);
        for (std::size_t i = n; i < width; ++i)
            put(fill);
        while (n > 0)
            put(digits[--n]);
    }
    // The characters number() writes for `value` in base 10 with at least `width` digits.
    static std::size_t decimal_width(unsigned long long value, std::size_t width) noexcept
    {
        std::size_t n = 1;
        while (value >= 10) {
            value /= 10;
            ++n;
        }
        return std::max(n, width);
    }
    void write_to(std::ostream& os) { os.write(data_, static_cast<std::streamsize>(size_)); }

private:
    const char* digits_;
    std::size_t size_ = 0;
    char data_[2560];
};

// "[  i] 0x" and the address in 16 hexadecimal digits.
void numeric_prefix(line_buffer& line, std::size_t index, const void* frame)
{
    line.put('[');
    line.number(index, 10, 3, ' ');
    line.text("] 0x", 4);
    line.number(address_of(frame), 16, 16, '0');
}

void symbolic_line(line_buffer& line, std::size_t index, const detail::frame_symbol_info& info)
{
    numeric_prefix(line, index, info.frame());
    const char* module_text = info.relative_name() != nullptr && info.relative_name()[0] != '\0'
                                  ? info.relative_name()
                              : info.module_known() ? info.module_path()
                                                    : "<unknown-module>";
    const unsigned long long offset =
        info.module_known() ? address_of(info.frame()) - address_of(info.module_base()) : 0;
    // What follows the module text always fits, so that a line keeps its offset, symbol and end.
    std::size_t tail = 1 + line_buffer::decimal_width(offset, 8) + 1;
    if (info.symbol_found())
        tail += 1 + std::strlen(info.symbol_name()) + 1 + line_buffer::decimal_width(info.displacement(), 8);
    line.put(' ');
    line.right_aligned(module_text, 50, tail);
    line.put('+');
    line.number(offset, 10, 8, '0');
    if (info.symbol_found()) {
        line.put(' ');
        line.text(info.symbol_name());
        line.put('+');
        line.number(info.displacement(), 10, 8, '0');
    }
    line.put('\n');
}

} // namespace

std::ostream& symbolic(std::ostream& os)
{
    return set_format(os, format_symbolic);
}

std::ostream& numeric(std::ostream& os)
{
    return set_format(os, format_numeric);
}

std::ostream& raw(std::ostream& os)
{
    return set_format(os, format_raw);
}

std::ostream& stacktrace_base::format(std::ostream& os, const void* start) const
{
    const int slot       = format_slot();
    const_iterator first = begin();
    if (start != nullptr) {
        first = std::find(begin(), end(), start);
        if (first == end())
            return os;
    }
    const long mode = os.iword(slot);
    if (mode != format_symbolic && mode != format_numeric && mode != format_raw)
        return os;

    const stream_state_guard guard(os);
    const bool upper_case = (guard.saved() & std::ios_base::uppercase) != 0;
    std::size_t index     = 0;
    switch (mode) {
    case format_numeric:
        for (const_iterator frame = first; frame != end(); ++frame, ++index) {
            line_buffer line(upper_case);
            numeric_prefix(line, index, *frame);
            line.put('\n');
            line.write_to(os);
        }
        break;
    case format_raw:
        for (const_iterator frame = first; frame != end(); ++frame) {
            line_buffer line(upper_case);
            line.number(address_of(*frame), 16, 0, '0');
            line.put('\n');
            line.write_to(os);
        }
        break;
    default: {
        detail::frame_symbol_info info(first, end());
        while (info.step()) {
            line_buffer line(upper_case);
            symbolic_line(line, index++, info);
            line.write_to(os);
        }
        break;
    }
    }
    return os;
}
}}} // namespace foundation::core::diag
