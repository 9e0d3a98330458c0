// UTF-8 and UTF-16 conversions, ill-formed input included.
#include <string>

#include <gtest/gtest.h>

#include "zri18n/convert.hpp"
#include "zri18n/locale.hpp"

namespace {

using fl::i18n::ustring_to_utf8;
using fl::i18n::utf8_to_ustring;

// Pins down the conversions between UTF-8 and UTF-16 with tables of well-formed and ill-formed
// input, then with a round trip over the Unicode range. Ill-formed input never fails: it turns
// into U+FFFD, and the tables fix how many of them appear. The last tests turn to ZrLocale, its
// canonical names and the lifetime of references to the global locale, which is shared by the
// process and therefore put back at the end.
TEST(Utf8ToUstring, WellAndIllFormed)
{
    struct Case {
        const char* name;
        std::string utf8;
        std::u16string utf16;
    };
    // A truncated but so far valid sequence gives one U+FFFD, as F0 9F 98 does. A byte that cannot
    // continue the sequence gives one for itself: ED allows only 80 to 9F next, so ED A0 80 gives
    // three. Literals are split after some escapes because a following "a" or "b" would be read as
    // another hex digit.
    const Case cases[] = {
        {"empty", "", u""},
        {"ASCII with NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u"\u00E9\u20AC\U0001F600"},
        {"stray continuation byte",
         "a\x80"
         "b",
         u"a\uFFFDb"},
        {"lone lead byte at the end", "a\xC3", u"a\uFFFD"},
        {"cut four-byte sequence",
         "\xF0\x9F\x98"
         "a",
         u"\uFFFDa"},
        {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"byte 0xFF", "\xFF", u"\uFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8_to_ustring(c.utf8), c.utf16);
    }
}

TEST(UstringToUtf8, WellFormedAndLoneSurrogates)
{
    struct Case {
        const char* name;
        std::u16string utf16;
        std::string utf8;
    };
    const Case cases[] = {
        {"empty", u"", ""},
        {"mixed", u"a\u00E9\u20AC\U0001F600", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"lone lead surrogate", std::u16string(u"a") + char16_t(0xD800) + u"b",
         "a\xEF\xBF\xBD"
         "b"},
        {"lone trail surrogate", std::u16string(1, char16_t(0xDC00)), "\xEF\xBF\xBD"},
        {"lead at the end", std::u16string(u"x") + char16_t(0xDBFF), "x\xEF\xBF\xBD"},
        {"reversed pair", std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ustring_to_utf8(c.utf16), c.utf8);
    }
}

TEST(Conversions, RoundTripOfEveryScalarValue)
{
    std::u16string all;
    for (char32_t c = 1; c < 0x110000; ++c) {
        // Surrogates are not scalar values and would come back as U+FFFD, breaking the comparison.
        if (c >= 0xD800 && c < 0xE000)
            continue;
        if (c < 0x10000) {
            all += static_cast<char16_t>(c);
        } else {
            // For U+1F600 the offset is 0xF600: its upper bits 0x3D give 0xD83D and its lower ten
            // bits 0x200 give 0xDE00.
            all += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            all += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    EXPECT_EQ(utf8_to_ustring(ustring_to_utf8(all)), all);
}

TEST(ToString, AsciiPassesAndNothingIsDropped)
{
    EXPECT_EQ(fl::i18n::to_string(u"plain text"), "plain text");
    // Only a non-empty result is required here; how to_string renders such a character is left
    // open.
    EXPECT_FALSE(fl::i18n::to_string(u"\u00E9").empty());
    EXPECT_GE(fl::i18n::to_string(std::u16string(u"a") + char16_t(0xD800) + u"b").size(), 3u);
}

TEST(Locale, CanonicalNames)
{
    EXPECT_EQ(fl::i18n::ZrLocale("de-CH").name(), "de_CH");
    EXPECT_EQ(fl::i18n::ZrLocale("root").name(), "");
    EXPECT_EQ(fl::i18n::ZrLocale("").name(), "");
    // The explicit length 5 keeps the NUL and what follows it in the string.
    EXPECT_THROW(fl::i18n::ZrLocale(std::string("de\0CH", 5)), std::invalid_argument);
}

TEST(Locale, GlobalReferencesStayValid)
{
    const fl::i18n::ZrLocale saved = fl::i18n::ZrLocale::global();
    fl::i18n::ZrLocale::set_global(fl::i18n::ZrLocale("fr"));
    const fl::i18n::ZrLocale& first = fl::i18n::ZrLocale::global();
    fl::i18n::ZrLocale::set_global(fl::i18n::ZrLocale("it"));
    // The reference must still show the old locale, so set_global may not overwrite the object
    // that global() handed out.
    EXPECT_EQ(first.name(), "fr");
    EXPECT_EQ(fl::i18n::ZrLocale::global().name(), "it");
    fl::i18n::ZrLocale::set_global(saved);
}

} // namespace
