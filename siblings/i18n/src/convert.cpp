#include "zri18n/convert.hpp"

#include <climits>
#include <cstddef>
#include <memory>
#include <new>
#include <stdexcept>

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

namespace fl { namespace i18n {

namespace {

// ICU takes 32-bit lengths: longer texts go through in chunks cut between whole sequences.
constexpr std::size_t chunk_limit = std::size_t{1} << 28;

constexpr UChar32 replacement = 0xFFFD;

void check(UErrorCode status)
{
    if (status == U_MEMORY_ALLOCATION_ERROR)
        throw std::bad_alloc();
    if (U_FAILURE(status))
        throw std::runtime_error(std::string("text conversion failed: ") + u_errorName(status));
}

// The end of the next chunk of UTF-8 at `begin`: never inside a sequence (never before a
// continuation byte), unless the bytes there are nothing but continuation bytes.
std::size_t utf8_chunk_end(const std::string& text, std::size_t begin)
{
    std::size_t end = begin + chunk_limit;
    if (end >= text.size())
        return text.size();
    for (std::size_t back = 0; back < 4; ++back) {
        if ((static_cast<unsigned char>(text[end - back]) & 0xC0) != 0x80)
            return end - back;
    }
    return end;
}

std::size_t utf16_chunk_end(const std::u16string& text, std::size_t begin)
{
    std::size_t end = begin + chunk_limit;
    if (end >= text.size())
        return text.size();
    return U16_IS_LEAD(text[end - 1]) ? end - 1 : end;
}

// Converts `text` in chunks cut by `chunk_end`: each chunk of n units gets room for
// `per_unit` * (n + `extra`) units of output, and `convert(output, room, input, n, status)` converts
// it and returns the length it wrote.
template <class Result, class Text, class ChunkEnd, class Convert>
Result convert_in_chunks(const Text& text, ChunkEnd chunk_end, std::size_t per_unit, std::size_t extra,
                         Convert convert)
{
    Result result;
    std::size_t written = 0;
    for (std::size_t begin = 0; begin < text.size();) {
        const std::size_t end  = chunk_end(text, begin);
        const std::size_t room = per_unit * (end - begin + extra);
        result.resize(written + room);
        UErrorCode status    = U_ZERO_ERROR;
        const int32_t length = convert(result.data() + written, static_cast<int32_t>(room),
                                       text.data() + begin, static_cast<int32_t>(end - begin), status);
        if (status == U_STRING_NOT_TERMINATED_WARNING)
            status = U_ZERO_ERROR;
        check(status);
        written += static_cast<std::size_t>(length);
        begin = end;
    }
    result.resize(written);
    return result;
}

// A chunk conversion over one of ICU's UTF conversions that put U+FFFD for ill-formed input.
template <class Out, class In>
auto substituting(Out* (*function)(Out*, int32_t, int32_t*, const In*, int32_t, UChar32, int32_t*,
                                   UErrorCode*))
{
    return [function](Out* out, int32_t room, const In* in, int32_t units, UErrorCode& status) {
        int32_t length = 0;
        function(out, room, &length, in, units, replacement, nullptr, &status);
        return length;
    };
}

} // namespace

std::u16string utf8_to_ustring(const std::string& text)
{
    // A UTF-8 byte never gives more than one UTF-16 unit.
    return convert_in_chunks<std::u16string>(text, utf8_chunk_end, 1, 0, substituting(&u_strFromUTF8WithSub));
}

std::string ustring_to_utf8(const std::u16string& text)
{
    // A UTF-16 unit never gives more than three UTF-8 bytes (a pair gives four for two).
    return convert_in_chunks<std::string>(text, utf16_chunk_end, 3, 0, substituting(&u_strToUTF8WithSub));
}

std::string to_string(const std::u16string& text)
{
    UErrorCode open_status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, void (*)(UConverter*)> converter(ucnv_open(nullptr, &open_status),
                                                                 &ucnv_close);
    check(open_status);
    const auto unit = static_cast<std::size_t>(ucnv_getMaxCharSize(converter.get()));
    return convert_in_chunks<std::string>(
        text, utf16_chunk_end, unit, 1,
        [&converter](char* out, int32_t room, const char16_t* in, int32_t units, UErrorCode& status) {
            return ucnv_fromUChars(converter.get(), out, room, in, units, &status);
        });
}

}} // namespace fl::i18n
