#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zrpal/windows.hpp"

namespace {

TEST(WcstombsS, ConvertsAndCutsAtWholeCharacters)
{
    struct row {
        const char16_t* source;
        std::size_t size;
        std::size_t count;
        errno_t result;
        const char* text;
        std::size_t converted;
    };
    const row rows[] = {
        {u"abc", 8, _TRUNCATE, 0, "abc", 4},
        {u"", 1, _TRUNCATE, 0, "", 1},
        {u"abcdef", 4, _TRUNCATE, STRUNCATE, "abc", 4},
        {u"abcdef", 4, 6, ERANGE, "", 0},
        {u"abcdef", 8, 2, 0, "ab", 3},
        {u"h\u00e9llo", 3, _TRUNCATE, STRUNCATE, "h", 2}, // é needs two bytes: cut before it
        {u"h\u00e9llo", 4, _TRUNCATE, STRUNCATE, "h\xc3\xa9", 4},
        {u"\u20ac\u20ac", 6, _TRUNCATE, STRUNCATE, "\xe2\x82\xac", 4},    // three-byte euro signs
        {u"\U0001F600!", 5, _TRUNCATE, STRUNCATE, "\xf0\x9f\x98\x80", 5}, // a surrogate pair
        {u"a\xd800z", 8, _TRUNCATE, EILSEQ, "", 0},                       // a lone surrogate
    };
    for (const row& x : rows) {
        SCOPED_TRACE(std::to_string(&x - rows));
        char buffer[16];
        std::memset(buffer, 'X', sizeof buffer);
        std::size_t converted = 99;
        EXPECT_EQ(wcstombs_s(&converted, buffer, x.size, x.source, x.count), x.result);
        EXPECT_STREQ(buffer, x.text);
        EXPECT_EQ(converted, x.converted);
    }
}

TEST(WcstombsS, RejectsNullArgumentsAndMeasuresWithoutADestination)
{
    char buffer[4]        = "zz";
    std::size_t converted = 99;
    EXPECT_EQ(wcstombs_s(&converted, buffer, sizeof buffer, nullptr, _TRUNCATE), EINVAL);
    EXPECT_STREQ(buffer, "zz");
    EXPECT_EQ(wcstombs_s(&converted, nullptr, 4, u"a", _TRUNCATE), EINVAL);
    EXPECT_EQ(wcstombs_s(&converted, buffer, 0, u"a", _TRUNCATE), EINVAL);
    EXPECT_EQ(wcstombs_s(&converted, nullptr, 0, u"h\u00e9", _TRUNCATE), 0);
    EXPECT_EQ(converted, 4u);
}

TEST(MbstowcsS, ConvertsAndRejectsMalformedText)
{
    struct row {
        const char* source;
        std::size_t size;
        errno_t result;
        std::u16string text;
        std::size_t converted;
    };
    const row rows[] = {
        {"abc", 8, 0, u"abc", 4},
        {"", 1, 0, u"", 1},
        {"abcdef", 4, STRUNCATE, u"abc", 4},
        {"h\xc3\xa9llo", 8, 0, u"h\u00e9llo", 6},
        {"\xf0\x9f\x98\x80!", 3, STRUNCATE, u"\U0001F600", 3},
        {"\xf0\x9f\x98\x80!", 2, STRUNCATE, u"", 1}, // the pair does not fit beside the terminator
        {"\xc3", 8, EILSEQ, u"", 0},                 // cut inside a character
        {"\xc0\xaf", 8, EILSEQ, u"", 0},             // overlong
        {"\xed\xa0\x80", 8, EILSEQ, u"", 0},         // an encoded surrogate
        {"\xf4\x90\x80\x80", 8, EILSEQ, u"", 0},     // above U+10FFFF
        {"\x80", 8, EILSEQ, u"", 0},                 // a stray continuation byte
    };
    for (const row& x : rows) {
        SCOPED_TRACE(x.source);
        char16_t buffer[16];
        std::size_t converted = 99;
        EXPECT_EQ(mbstowcs_s(&converted, buffer, x.size, x.source, _TRUNCATE), x.result);
        EXPECT_EQ(std::u16string(buffer), x.text);
        EXPECT_EQ(converted, x.converted);
    }
}

} // namespace
