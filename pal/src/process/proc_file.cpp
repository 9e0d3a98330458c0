#include "process/proc_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zrpal { namespace detail {

namespace {

// Reads an unsigned decimal number at `*p`; false when none is there or it overflows.
bool read_number(const char*& p, const char* end, std::uint64_t& value) noexcept
{
    if (p == end || *p < '0' || *p > '9')
        return false;
    value = 0;
    for (; p != end && *p >= '0' && *p <= '9'; ++p) {
        const auto digit = static_cast<std::uint64_t>(*p - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return true;
}

} // namespace

proc_path& proc_path::append(const char* text) noexcept
{
    const std::size_t n = std::strlen(text);
    if (length_ + n >= sizeof text_) {
        ok_ = false;
        return *this;
    }
    std::memcpy(text_ + length_, text, n);
    length_ += n;
    text_[length_] = '\0';
    return *this;
}

proc_path& proc_path::append(std::uint64_t number) noexcept
{
    char digits[24];
    std::size_t n = sizeof digits;
    digits[--n]   = '\0';
    do {
        digits[--n] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    return append(digits + n);
}

bool for_each_line(const char* path, bool (*visit)(const char* line, std::size_t length, void* context),
                   void* context) noexcept
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[1024];
    std::size_t filled = 0;
    bool skipping      = false; // the rest of a line already passed cut
    bool ok = true, more = true;
    while (more) {
        const ssize_t got = ::read(fd, buffer + filled, sizeof buffer - 1 - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ok = false;
            break;
        }
        filled += static_cast<std::size_t>(got);
        if (got == 0) { // a last line without its newline
            if (filled != 0 && !skipping)
                visit(buffer, filled, context);
            break;
        }
        std::size_t begin = 0;
        while (more) {
            const char* line    = buffer + begin;
            const char* newline = static_cast<const char*>(std::memchr(line, '\n', filled - begin));
            if (newline == nullptr) {
                if (begin == 0 && filled == sizeof buffer - 1) { // a line longer than the buffer
                    if (!skipping)
                        more = visit(buffer, filled, context);
                    skipping = true;
                    filled   = 0;
                }
                break;
            }
            if (!skipping)
                more = visit(line, static_cast<std::size_t>(newline - line), context);
            skipping = false;
            begin    = static_cast<std::size_t>(newline - buffer) + 1;
        }
        if (begin != 0) {
            std::memmove(buffer, buffer + begin, filled - begin);
            filled -= begin;
        }
    }
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

bool field_value(const char* line, std::size_t length, const char* name, std::uint64_t* value,
                 bool* well_formed) noexcept
{
    const std::size_t n = std::strlen(name);
    if (length <= n || std::memcmp(line, name, n) != 0 || line[n] != ':')
        return false;
    const char* p   = line + n + 1;
    const char* end = line + length;
    while (p != end && (*p == ' ' || *p == '\t'))
        ++p;
    *well_formed = read_number(p, end, *value);
    return true;
}

namespace {

struct field_search {
    const char* name;
    named_field* field;
};

bool visit_field(const char* line, std::size_t length, void* context) noexcept
{
    auto& search = *static_cast<field_search*>(context);
    if (!field_value(line, length, search.name, &search.field->value, &search.field->well_formed))
        return true;
    search.field->found = true;
    return false;
}

} // namespace

bool read_field(const char* path, const char* name, named_field* field) noexcept
{
    *field = named_field{};
    field_search search{name, field};
    return for_each_line(path, &visit_field, &search);
}

int parse_numbers(const char* text, std::size_t length, std::uint64_t* numbers, int count) noexcept
{
    const char* p   = text;
    const char* end = text + length;
    int read        = 0;
    while (read < count && read_number(p, end, numbers[read])) {
        ++read;
        if (p == end || *p != ' ')
            break;
        ++p;
    }
    return read;
}

}} // namespace zrpal::detail
