/*
 * Writes a failed assertion to standard error as one line and aborts, and holds two process-wide
 * settings in atomics. The append helpers share one convention: they take the write position and
 * the buffer's end, drop what does not fit and return the new position, so _wassert can chain them
 * without checking lengths. They leave the output unterminated.
 */
#include "zrpal/crt/assert.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "zrpal/base/last_error.hpp"
#include "zrpal/crt/multibyte.hpp"

namespace {

std::atomic<int> error_mode{_OUT_TO_DEFAULT};
std::atomic<unsigned int> abort_behavior{_WRITE_ABORT_MSG | _CALL_REPORTFAULT};

constexpr std::size_t text_capacity = 4096;

// Appends `text` to [out, end), as much as fits; returns the new end.
char* append(char* out, const char* end, const char* text) noexcept
{
    while (*text != '\0' && out < end)
        *out++ = *text++;
    return out;
}

// Appends the UTF-8 form of `text`, cut to text_capacity - 1 bytes; null or unconvertible: nothing.
char* append_utf16(char* out, const char* end, const WCHAR* text) noexcept
{
    if (text == nullptr)
        return out;
    char narrow[text_capacity];
    narrow[0]             = '\0';
    std::size_t converted = 0;
    // A text cut by _TRUNCATE also returns nonzero, but with converted above 0, so its beginning
    // is kept.
    if (wcstombs_s(&converted, narrow, sizeof narrow, text, _TRUNCATE) != 0 && converted == 0)
        narrow[0] = '\0';
    return append(out, end, narrow);
}

// Appends `value` in decimal.
char* append_unsigned(char* out, const char* end, unsigned int value) noexcept
{
    char digits[16];
    std::size_t n = 0;
    // Digits are stored lowest first (305 as 5, 0, 3) and written back in reverse; do-while gives
    // 0 its one digit.
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0 && out < end)
        *out++ = digits[--n];
    return out;
}

} // namespace

int _set_error_mode(int mode) noexcept
{
    switch (mode) {
    case _REPORT_ERRMODE:
        return error_mode.load();
    case _OUT_TO_DEFAULT:
    case _OUT_TO_STDERR:
    case _OUT_TO_MSGBOX:
        return error_mode.exchange(mode);
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
}

unsigned int _set_abort_behavior(unsigned int flags, unsigned int mask) noexcept
{
    unsigned int previous = abort_behavior.load();
    // A failed exchange reloads previous, so the merge is redone on the current value. With
    // previous 3, flags 0 and mask 1, the new value is 2 and 3 is returned.
    while (!abort_behavior.compare_exchange_weak(previous, (previous & ~mask) | (flags & mask))) {
    }
    return previous;
}

void _wassert(const WCHAR* message, const WCHAR* file, unsigned int line) noexcept
{
    // Holds both texts, at most 4095 bytes each, plus the fixed parts and the line number.
    char report[3 * text_capacity];
    const char* const end = report + sizeof report;
    char* out             = append(report, end, "Assertion failed: ");
    out                   = append_utf16(out, end, message);
    out                   = append(out, end, ", file ");
    out                   = append_utf16(out, end, file);
    out                   = append(out, end, ", line ");
    out                   = append_unsigned(out, end, line);
    out                   = append(out, end, "\n");
    const ssize_t written = ::write(STDERR_FILENO, report, static_cast<std::size_t>(out - report));
    static_cast<void>(written);
    std::abort();
}
