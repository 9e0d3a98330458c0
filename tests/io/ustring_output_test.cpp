// UTF-16 text written to narrow streams as UTF-8.
#include <cstdlib>
#include <iomanip>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "fl/io/ustring_output.hpp"

namespace {

TEST(UstringOutput, WritesUtf8WithWidthAndFill)
{
    struct Case {
        const char* name;
        std::u16string text;
        int width;
        bool left;
        std::string expected;
    };
    // U+00E9 is one UTF-16 unit but two bytes, so width 5 leaves three stars and width 4 leaves
    // two. A width below the text's length cuts nothing, and an empty text gives fill alone.
    const Case cases[] = {
        {"ASCII", u"abc", 0, false, "abc"},
        {"non-ASCII", u"\u00E9\u20AC", 0, false, "\xC3\xA9\xE2\x82\xAC"},
        {"surrogate pair", u"\U0001F600", 0, false, "\xF0\x9F\x98\x80"},
        {"lone surrogate", std::u16string(1, char16_t(0xD800)), 0, false, "\xEF\xBF\xBD"},
        {"fill counts UTF-8 bytes", u"\u00E9", 5, false, "***\xC3\xA9"},
        {"left", u"\u00E9", 4, true, "\xC3\xA9**"},
        {"narrower than the text", u"\u00E9\u00E9", 1, false, "\xC3\xA9\xC3\xA9"},
        {"empty", u"", 2, false, "**"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream os;
        // The bar shows that writing the text reset the width to 0; otherwise the bar would be
        // padded too.
        os << std::setfill('*') << (c.left ? std::left : std::right) << std::setw(c.width) << c.text << '|';
        EXPECT_EQ(os.str(), c.expected + "|");
    }
}

TEST(UstringOutput, PointerStopsAtTheFirstZeroUnit)
{
    std::ostringstream os;
    // Passed as a pointer, the text ends at the inner zero and b is never reached. The rest is
    // three bytes, so width 4 leaves one space, the default fill.
    const char16_t text[] = u"\u00E9a\0b";
    os << std::setw(4) << text;
    // The literal is split because the a would otherwise be read as another hexadecimal digit
    // after A9.
    EXPECT_EQ(os.str(), " \xC3\xA9"
                        "a");
}

// Run in a child: before the mend, a null pointer crashed the process.
TEST(UstringOutputDeathTest, NullPointerSetsBadbit)
{
    // The child leaves with 0 only if badbit is set and nothing was written, so both a crash and
    // wrong output fail the match.
    EXPECT_EXIT(
        {
            std::ostringstream os;
            os << static_cast<const char16_t*>(nullptr);
            std::exit(os.bad() && os.str().empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
