#include <algorithm>
#include <cstring>
#include <mutex>
#include <ostream>

#include "fl/diag/fixed_string.hpp"
#include "fl/diag/frame_symbol_info.hpp"
#include "fl/diag/stacktrace.hpp"
#include "fl/diag/symbol_handler.hpp"
#include "fl/diag/symbols.hpp"

namespace foundation { namespace core { namespace diag {

namespace detail {

namespace {

// Whether `text` points at a zero-terminated text that lies in committed, readable memory.
bool is_readable_text(const char* text) noexcept
{
    if (text == nullptr)
        return false;
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(text, &info, sizeof info) == 0 || info.State != MEM_COMMIT)
        return false;
    constexpr DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE;
    if ((info.Protect & readable) == 0)
        return false;
    const char* region_end = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
    return std::memchr(text, '\0', static_cast<std::size_t>(region_end - text)) != nullptr;
}

} // namespace

const char* relative_module_name(const char* module_path, const void* module_base) noexcept
{
    if (module_path == nullptr || module_base == nullptr)
        return nullptr;
    try {
        const char* slash = std::strrchr(module_path, '/');
        const char* name  = slash != nullptr ? slash + 1 : module_path;
        const char* dot   = std::strchr(name, '.');
        const char* stop  = dot != nullptr ? dot : name + std::strlen(name);
        if (stop - name > 256)
            return nullptr;
        fixed_string<256> symbol_name(name, stop);
        symbol_name.append("_relative_path");
        const void* variable = symbols::getSymbolAddress(module_base, symbol_name.c_str());
        if (variable == nullptr)
            return nullptr;
        const char* text = *static_cast<const char* const*>(variable);
        return is_readable_text(text) ? text : nullptr;
    } catch (...) {
        return nullptr;
    }
}

frame_symbol_info::frame_symbol_info(const void* const* first, const void* const* last)
    : first_(first), last_(last)
{
    module_path_[0]         = '\0';
    symbol_storage_[0]      = 0;
    symbol_handler& handler = symbol_handler::get();
    const std::lock_guard<windows::safe_mutex> guard(handler.lock());
    handler.ensure_initialised();
}

frame_symbol_info::~frame_symbol_info()
{
    symbol_handler::get().cleanup();
}

bool frame_symbol_info::step() noexcept
{
    cursor_ = cursor_ == nullptr ? first_ : cursor_ + 1;
    if (cursor_ >= last_)
        return false;
    module_known_             = false;
    symbol_found_             = false;
    relative_name_            = nullptr;
    displacement_             = 0;
    const void* previous_base = module_base_;
    module_base_              = symbols::getModuleAddress(*cursor_);
    if (module_base_ != nullptr && module_base_ == previous_base && previous_module_known_) {
        // The same module as the previous frame's: its file name and relative name are known.
        module_known_  = true;
        relative_name_ = previous_relative_name_;
    } else if (module_base_ != nullptr &&
               GetModuleFileNameA(static_cast<HMODULE>(const_cast<void*>(module_base_)), module_path_,
                                  sizeof module_path_) != 0) {
        module_known_  = true;
        relative_name_ = relative_module_name(module_path_, module_base_);
    }
    previous_module_known_  = module_known_;
    previous_relative_name_ = relative_name_;
    symbol_found_ = symbol_handler::get().find_symbol(*cursor_, &symbol(), name_room, displacement_);
    return true;
}

} // namespace detail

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

// One listing line, built in place and written to the stream with one call. Holds the longest line
// a listing makes (a cut module path, a 2000-character symbol name); longer input is cut. Never
// allocates.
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
    // `s` right-aligned in `width` columns, padded with spaces; a longer text is written whole.
    void right_aligned(const char* s, std::size_t width) noexcept
    {
        const std::size_t n = std::strlen(s);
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
    line.put(' ');
    line.right_aligned(module_text, 50);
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
