/*
 * Converts wide strings to UTF-16 through ICU, chunk by chunk into one growing result, and turns
 * ICU's status codes into exceptions. The substitute flag set at construction picks the ICU
 * function. The converter template's destructor is also defined and instantiated here, for the one
 * pair of unit types in use.
 */
#include "zri18n/filesystem_codecvt.hpp"

#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>

#include <unicode/ustring.h>

namespace fl { namespace i18n {

template <class To, class From>
converter<To, From>::~converter() = default;

// Matches the extern template declaration in the header, and has to follow the destructor's
// definition to include it.
template class converter<char16_t, wchar_t>;

}} // namespace fl::i18n

namespace fl { namespace filesystem {

// do_convert() reinterprets the wide buffer as UChar32, which needs units of equal size.
static_assert(sizeof(wchar_t) == sizeof(UChar32), "wide paths are taken as UTF-32");

codecvt_filesystem_to_ustring::codecvt_filesystem_to_ustring(bool substitute) : substitute_(substitute) {}

codecvt_filesystem_to_ustring::~codecvt_filesystem_to_ustring() = default;

std::u16string codecvt_filesystem_to_ustring::do_convert(const std::wstring& text) const
{
    // ICU takes 32-bit lengths: long texts go through in chunks (any cut is between code points).
    constexpr std::size_t chunk_limit = std::size_t{1} << 28;
    std::u16string result;
    std::size_t written = 0;
    for (std::size_t begin = 0; begin < text.size();) {
        const std::size_t units = std::min(chunk_limit, text.size() - begin);
        // A code point gives at most two UTF-16 units. Even a full chunk then asks for 2^29 units,
        // which fits in int32_t.
        result.resize(written + 2 * units);
        const auto* input = reinterpret_cast<const UChar32*>(text.data() + begin);
        const auto room   = static_cast<int32_t>(2 * units);
        const auto length = static_cast<int32_t>(units);
        int32_t produced  = 0;
        UErrorCode status = U_ZERO_ERROR;
        if (substitute_)
            u_strFromUTF32WithSub(result.data() + written, room, &produced, input, length, 0xFFFD, nullptr,
                                  &status);
        else
            u_strFromUTF32(result.data() + written, room, &produced, input, length, &status);
        if (status == U_STRING_NOT_TERMINATED_WARNING)
            status = U_ZERO_ERROR;
        if (status == U_MEMORY_ALLOCATION_ERROR)
            throw std::bad_alloc();
        // Only the strict branch is meant to end here, as the other one replaces such values; the
        // test must precede the general one to give range_error.
        if (status == U_INVALID_CHAR_FOUND)
            throw std::range_error("a wide path holds a value that is no Unicode character");
        if (U_FAILURE(status))
            throw std::runtime_error(std::string("text conversion failed: ") + u_errorName(status));
        // Counts the units really produced, so the next chunk overwrites the spare room: "ab"
        // reserves four units and fills two, and the final resize cuts the rest.
        written += static_cast<std::size_t>(produced);
        begin += units;
    }
    result.resize(written);
    return result;
}

}} // namespace fl::filesystem
