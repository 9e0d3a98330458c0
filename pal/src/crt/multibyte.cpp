/*
 * Converts strings between UTF-16 and UTF-8 with the secure CRT calling convention. Both public
 * functions bound the source, decode one code point at a time, check the room for it together with
 * a terminator, and encode it; finish then turns the outcome into a terminator, a count and an
 * error code. Without a destination the same loop only measures. Malformed input ends the
 * conversion with EILSEQ instead of being replaced.
 */
#include "zrpal/crt/multibyte.hpp"

namespace {

// The next code point of UTF-16 `source` (at most `left` units), or -1 for a lone surrogate.
long next_utf16(const WCHAR* source, std::size_t left, std::size_t& units) noexcept
{
    const unsigned first = source[0];
    units                = 1;
    if (first < 0xD800 || first > 0xDFFF)
        return first;
    // A low surrogate may not come first, and a high one needs a low one within the remaining
    // units; left is tested before source[1] is read.
    if (first > 0xDBFF || left < 2 || source[1] < 0xDC00 || source[1] > 0xDFFF)
        return -1;
    units = 2;
    // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    return 0x10000 + ((long(first) - 0xD800) << 10) + (long(source[1]) - 0xDC00);
}

std::size_t utf8_length(long code_point) noexcept
{
    return code_point < 0x80 ? 1 : code_point < 0x800 ? 2 : code_point < 0x10000 ? 3 : 4;
}

// Writes utf8_length(cp) bytes and no terminator, so the caller checks the room first. 0x20AC
// takes three bytes: E2 82 AC.
void put_utf8(long cp, char* out) noexcept
{
    const auto c = static_cast<unsigned long>(cp);
    switch (utf8_length(cp)) {
    case 1:
        out[0] = static_cast<char>(c);
        break;
    case 2:
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        break;
    case 3:
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        break;
    default:
        out[0] = static_cast<char>(0xF0 | (c >> 18));
        out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[3] = static_cast<char>(0x80 | (c & 0x3F));
        break;
    }
}

// The next code point of UTF-8 `source` (at most `left` bytes), or -1 when it is malformed.
long next_utf8(const unsigned char* s, std::size_t left, std::size_t& bytes) noexcept
{
    const unsigned lead = s[0];
    long cp;
    long minimum;
    if (lead < 0x80) {
        bytes = 1;
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        bytes = 2, cp = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        bytes = 3, cp = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        bytes = 4, cp = lead & 0x07, minimum = 0x10000;
    } else {
        // Continuation bytes cannot lead, C0 and C1 could only begin overlong forms, and F5
        // upwards would pass 0x10FFFF. The count in bytes is not set here, so callers must stop on
        // -1 before advancing.
        return -1;
    }
    if (left < bytes)
        return -1;
    for (std::size_t i = 1; i < bytes; ++i) {
        if ((s[i] & 0xC0) != 0x80)
            return -1;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    // The minimum rejects overlong forms: E0 80 80 decodes to 0, below 0x800. Encoded surrogates
    // such as ED A0 80 (0xD800) are refused too.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return -1;
    return cp;
}

template <class Unit>
std::size_t bounded_length(const Unit* s, std::size_t count) noexcept
{
    std::size_t n = 0;
    // The count is tested first, so a source without a terminator is not read past count units.
    while (n != count && s[n] != 0)
        ++n;
    return n;
}

// The common end of both conversions: `written` units fit (or, with `cut`, did not all fit).
template <class Unit>
errno_t finish(std::size_t* converted, Unit* destination, std::size_t size, std::size_t count,
               std::size_t written, bool cut) noexcept
{
    if (destination == nullptr) { // measuring only
        // The count includes the terminator, so it can be used directly as the size of the buffer
        // to allocate.
        if (converted != nullptr)
            *converted = written + 1;
        return 0;
    }
    if (size == 0)
        return EINVAL;
    // Without _TRUNCATE a partial result is discarded; the converted count stays at the 0 stored
    // on entry.
    if (cut && count != _TRUNCATE) {
        destination[0] = 0;
        return ERANGE;
    }
    // In range because the loops stop unless a character and the terminator both fit, which keeps
    // written below size.
    destination[written] = 0;
    if (converted != nullptr)
        *converted = written + 1;
    return cut ? STRUNCATE : 0;
}

} // namespace

errno_t wcstombs_s(std::size_t* converted, char* destination, std::size_t size, const WCHAR* source,
                   std::size_t count) noexcept
{
    if (converted != nullptr)
        *converted = 0;
    if (source == nullptr || (destination == nullptr && size != 0))
        return EINVAL;
    // A count that ends between the halves of a surrogate pair leaves a lone half, which fails
    // with EILSEQ.
    const std::size_t length = bounded_length(source, count);
    std::size_t written = 0, units = 0;
    bool cut = false;
    for (std::size_t i = 0; i < length; i += units) {
        const long cp = next_utf16(source + i, length - i, units);
        if (cp < 0) {
            if (destination != nullptr)
                destination[0] = '\0';
            return EILSEQ;
        }
        const std::size_t bytes = utf8_length(cp);
        if (destination != nullptr) {
            // Characters are kept whole: with size 4, "a" followed by a three-byte character needs
            // 1 + 3 + 1 = 5, so only "a" stays.
            if (written + bytes + 1 > size) {
                cut = true;
                break;
            }
            put_utf8(cp, destination + written);
        }
        written += bytes;
    }
    return finish(converted, destination, size, count, written, cut);
}

errno_t mbstowcs_s(std::size_t* converted, WCHAR* destination, std::size_t size, const char* source,
                   std::size_t count) noexcept
{
    if (converted != nullptr)
        *converted = 0;
    if (source == nullptr || (destination == nullptr && size != 0))
        return EINVAL;
    // Unsigned bytes are needed for the lead-byte ranges; a signed char from 0x80 up would be
    // negative.
    const auto* bytes_in     = reinterpret_cast<const unsigned char*>(source);
    const std::size_t length = bounded_length(bytes_in, count);
    std::size_t written = 0, bytes = 0;
    bool cut = false;
    for (std::size_t i = 0; i < length; i += bytes) {
        const long cp = next_utf8(bytes_in + i, length - i, bytes);
        if (cp < 0) {
            if (destination != nullptr && size != 0)
                destination[0] = 0;
            return EILSEQ;
        }
        const std::size_t units = cp >= 0x10000 ? 2 : 1;
        if (destination != nullptr) {
            if (written + units + 1 > size) {
                cut = true;
                break;
            }
            if (units == 2) {
                // The reverse of next_utf16: 0x1F600 less 0x10000 is 0xF600, whose upper bits 0x3D
                // give D83D and lower ten bits 0x200 give DE00.
                destination[written]     = static_cast<WCHAR>(0xD800 + ((cp - 0x10000) >> 10));
                destination[written + 1] = static_cast<WCHAR>(0xDC00 + ((cp - 0x10000) & 0x3FF));
            } else {
                destination[written] = static_cast<WCHAR>(cp);
            }
        }
        written += units;
    }
    return finish(converted, destination, size, count, written, cut);
}
