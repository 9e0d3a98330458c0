// Wide (UTF-32) paths to UTF-16.
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "zri18n/filesystem_codecvt.hpp"

namespace {

using fl::filesystem::codecvt_filesystem_to_ustring;

// Converts the same wide paths with two converters, which differ only in the flag given at
// construction: one replaces values that are not characters with U+FFFD, the other throws
// std::range_error. Both are const and serve the whole table.
TEST(CodecvtFilesystemToUstring, ConvertsUtf32AndSubstitutesNonCharacters)
{
    struct Case {
        const char* name;
        std::wstring path;
        std::u16string expected;
        bool valid;
    };
    const Case cases[] = {
        {"empty", L"", u"", true},
        {"ASCII", L"/tmp/a b", u"/tmp/a b", true},
        {"BMP and beyond", L"/d\u00E9j\u00E0/\U0001F600", u"/d\u00E9j\u00E0/\U0001F600", true},
        {"surrogate value", std::wstring(L"a") + wchar_t(0xD800) + L"b", u"a\uFFFDb", false},
        {"above U+10FFFF", std::wstring(1, wchar_t(0x110000)), u"\uFFFD", false},
        {"negative", std::wstring(1, wchar_t(-1)), u"\uFFFD", false},
    };
    const codecvt_filesystem_to_ustring substituting(true);
    const codecvt_filesystem_to_ustring strict(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(substituting.convert(c.path), c.expected);
        // The expected text of an invalid row describes the substituting converter alone; the
        // strict one yields no partial result.
        if (c.valid) {
            EXPECT_EQ(strict.convert(c.path), c.expected);
        } else {
            EXPECT_THROW(strict.convert(c.path), std::range_error);
        }
    }
}

} // namespace
