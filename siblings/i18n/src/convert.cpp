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

} // namespace

std::u16string utf8_to_ustring(const std::string& text)
{
    std::u16string result;
    std::size_t written = 0;
    for (std::size_t begin = 0; begin < text.size();) {
        const std::size_t end = utf8_chunk_end(text, begin);
        // A UTF-8 byte never gives more than one UTF-16 unit.
        result.resize(written + (end - begin));
        int32_t length    = 0;
        UErrorCode status = U_ZERO_ERROR;
        u_strFromUTF8WithSub(result.data() + written, static_cast<int32_t>(end - begin), &length,
                             text.data() + begin, static_cast<int32_t>(end - begin), replacement, nullptr,
                             &status);
        if (status == U_STRING_NOT_TERMINATED_WARNING)
            status = U_ZERO_ERROR;
        check(status);
        written += static_cast<std::size_t>(length);
        begin = end;
    }
    result.resize(written);
    return result;
}

std::string ustring_to_utf8(const std::u16string& text)
{
    std::string result;
    std::size_t written = 0;
    for (std::size_t begin = 0; begin < text.size();) {
        const std::size_t end = utf16_chunk_end(text, begin);
        // A UTF-16 unit never gives more than three UTF-8 bytes (a pair gives four for two).
        const std::size_t capacity = 3 * (end - begin);
        result.resize(written + capacity);
        int32_t length    = 0;
        UErrorCode status = U_ZERO_ERROR;
        u_strToUTF8WithSub(result.data() + written, static_cast<int32_t>(capacity), &length,
                           text.data() + begin, static_cast<int32_t>(end - begin), replacement, nullptr,
                           &status);
        if (status == U_STRING_NOT_TERMINATED_WARNING)
            status = U_ZERO_ERROR;
        check(status);
        written += static_cast<std::size_t>(length);
        begin = end;
    }
    result.resize(written);
    return result;
}

std::string to_string(const std::u16string& text)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, void (*)(UConverter*)> converter(ucnv_open(nullptr, &status), &ucnv_close);
    check(status);
    std::string result;
    std::size_t written = 0;
    const int unit      = ucnv_getMaxCharSize(converter.get());
    for (std::size_t begin = 0; begin < text.size();) {
        const std::size_t end      = utf16_chunk_end(text, begin);
        const std::size_t capacity = static_cast<std::size_t>(unit) * (end - begin + 1);
        result.resize(written + capacity);
        status = U_ZERO_ERROR;
        const int32_t length =
            ucnv_fromUChars(converter.get(), result.data() + written, static_cast<int32_t>(capacity),
                            text.data() + begin, static_cast<int32_t>(end - begin), &status);
        if (status == U_STRING_NOT_TERMINATED_WARNING)
            status = U_ZERO_ERROR;
        check(status);
        written += static_cast<std::size_t>(length);
        begin = end;
    }
    result.resize(written);
    return result;
}

}} // namespace fl::i18n
