// Streaming converters: input cut at every place and output windows of every size give the text a
// whole conversion gives; ill-formed input, flushing, resetting and unknown encodings.
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zri18n/stream_converter.hpp"

namespace {

using fl::i18n::stream_codecvt_string_to_ustring;
using fl::i18n::stream_codecvt_ustring_to_string;
using fl::i18n::stream_codecvt_utf8string_to_string;
using fl::i18n::stream_converter;

// Converts `blocks` one after the other through output windows of `window` units, flushing with
// the last block when `flush` is set.
template <class To, class From>
std::basic_string<To> drive(const stream_converter<To, From>& converter,
                            const std::vector<std::basic_string<From>>& blocks, std::size_t window,
                            bool flush)
{
    std::basic_string<To> result;
    // The buffer has exactly the size of the window, so the end pointer passed below is also the
    // end of the memory the converter may write to.
    std::vector<To> buffer(window);
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const From* in        = blocks[b].data();
        const From* const end = in + blocks[b].size();
        for (;;) {
            To* out = buffer.data();
            // The flush goes with the last block alone. Earlier blocks end without it, so a
            // sequence cut there is held for the next block and not replaced. A nonzero result
            // asks for another call with an emptied window, while the input pointer keeps its
            // advanced position.
            const std::size_t more =
                converter.convert(&out, buffer.data() + window, &in, end, flush && b + 1 == blocks.size());
            // The converter moves the output pointer past what it wrote, so this appends just the
            // filled part of the window, which may be nothing.
            result.append(buffer.data(), out);
            if (more == 0)
                break;
        }
        // The converter must take in even a sequence it can't finish yet. The next block starts at
        // a different address, so units left behind here would be lost.
        EXPECT_EQ(in, end);
    }
    return result;
}

// Every cut of `input` into two blocks, through windows of one unit and of many, gives `expected`.
template <class Converter, class From, class To>
void expect_every_cut(const char* encoding, const std::basic_string<From>& input,
                      const std::basic_string<To>& expected)
{
    // A window of one unit forces a surrogate pair or a multibyte character to be handed out over
    // several calls. With 64 units, each text in the tables below fits at once.
    for (const std::size_t window : {std::size_t{1}, std::size_t{3}, std::size_t{64}}) {
        // Both ends count as cuts: 0 gives an empty first block, and input.size() gives an empty
        // last block, which then carries the flush with no text of its own.
        for (std::size_t cut = 0; cut <= input.size(); ++cut) {
            SCOPED_TRACE("window " + std::to_string(window) + ", cut at " + std::to_string(cut));
            // A new converter for every cut keeps a sequence held by one failed run from spoiling
            // the next.
            const Converter converter(encoding, true);
            EXPECT_EQ(drive(converter, {input.substr(0, cut), input.substr(cut)}, window, true), expected);
        }
    }
}

TEST(StreamConverter, NamedEncodingToUtf16)
{
    struct Case {
        const char* encoding;
        std::string input;
        std::u16string expected;
    };
    // The table fixes the number of replacements too. The unfinished E2 82 before z becomes one
    // U+FFFD, not two, and z is kept. The lone C3 at the end is replaced because drive() flushes
    // with the last block; without the flush it would be held.
    const Case cases[] = {
        {"UTF-8", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u"a\u00E9\u20AC\U0001F600"},
        {"UTF-8", "a\xFFz", u"a\uFFFDz"},
        {"UTF-8", "\xE2\x82z", u"\uFFFDz"},
        {"UTF-8", "ab\xC3", u"ab\uFFFD"},
        {"ISO-8859-1", "caf\xE9", u"caf\u00E9"},
        {"windows-1252", "\x80", u"\u20AC"},
        {"Shift_JIS", "\x82\xA0", u"\u3042"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.encoding) + ": " + c.input);
        expect_every_cut<stream_codecvt_string_to_ustring>(c.encoding, c.input, c.expected);
    }
}

TEST(StreamConverter, Utf16ToNamedEncoding)
{
    struct Case {
        const char* encoding;
        std::u16string input;
        std::string expected;
    };
    const Case cases[] = {
        {"UTF-8", u"a\u00E9\U0001F600", "a\xC3\xA9\xF0\x9F\x98\x80"},
        {"UTF-8", std::u16string(u"a") + char16_t(0xDC00) + u"z", "a\xEF\xBF\xBDz"},
        {"UTF-8", std::u16string(u"a") + char16_t(0xD800), "a\xEF\xBF\xBD"},
        {"ISO-8859-1", u"caf\u00E9 5\u20AC", "caf\xE9 5\x1A"},
        {"Shift_JIS", u"\u3042", "\x82\xA0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoding);
        expect_every_cut<stream_codecvt_ustring_to_string>(c.encoding, c.input, c.expected);
    }
}

TEST(StreamConverter, Utf8ToNamedEncoding)
{
    struct Case {
        const char* encoding;
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"UTF-8", "a\xC3\xA9", "a\xC3\xA9"},       {"ISO-8859-1", "caf\xC3\xA9", "caf\xE9"},
        {"windows-1252", "\xE2\x82\xAC", "\x80"},  {"ISO-8859-1", "a\xFFz", "a\x1Az"},
        {"Shift_JIS", "\xE3\x81\x82", "\x82\xA0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.encoding) + ": " + c.input);
        expect_every_cut<stream_codecvt_utf8string_to_string>(c.encoding, c.input, c.expected);
    }
}

TEST(StreamConverter, ResetDiscardsAHeldSequence)
{
    const stream_codecvt_string_to_ustring to_utf16("UTF-8", true);
    // E2 82 begins a three-byte sequence, so without a flush only the letter comes out. If the
    // reset kept those two bytes, the next text would start with U+FFFD.
    EXPECT_EQ(drive(to_utf16, {"a\xE2\x82"}, 16, false), u"a");
    to_utf16.reset_state();
    EXPECT_EQ(drive(to_utf16, {"z"}, 16, false), u"z");

    const stream_codecvt_ustring_to_string from_utf16("UTF-8", true);
    // D83D is a lead surrogate waiting for its trail, so there is no output yet. After the reset
    // the z must come out alone, with no replacement before it.
    EXPECT_EQ(drive(from_utf16, {u"\xD83D"}, 16, false), "");
    from_utf16.reset_state();
    EXPECT_EQ(drive(from_utf16, {u"z"}, 16, false), "z");

    const stream_codecvt_utf8string_to_string utf8("ISO-8859-1", true);
    EXPECT_EQ(drive(utf8, {"\xC3"}, 16, false), "");
    utf8.reset_state();
    EXPECT_EQ(drive(utf8, {"z"}, 16, false), "z");
}

TEST(StreamConverter, WithoutSubstitutionIllFormedInputThrowsAndTheConverterStaysUsable)
{
    const stream_codecvt_string_to_ustring to_utf16("UTF-8", false);
    // With substitution off, FF throws. The next call uses the same object and expects exactly one
    // letter, so neither the bad byte nor the a before it may be carried over.
    EXPECT_THROW(drive(to_utf16, {"a\xFF"}, 16, false), std::range_error);
    EXPECT_EQ(drive(to_utf16, {"b"}, 16, false), u"b");

    const stream_codecvt_ustring_to_string to_latin1("ISO-8859-1", false);
    // This input is well formed, but the target encoding has no euro sign; that case throws the
    // same type as ill-formed input.
    EXPECT_THROW(drive(to_latin1, {u"\u20AC"}, 16, false), std::range_error);
    EXPECT_EQ(drive(to_latin1, {u"b"}, 16, false), "b");

    const stream_codecvt_utf8string_to_string utf8("ISO-8859-1", false);
    EXPECT_THROW(drive(utf8, {"\xE2\x82\xAC"}, 16, false), std::range_error);
    EXPECT_EQ(drive(utf8, {"b"}, 16, false), "b");
}

TEST(StreamConverter, UnknownEncodingsAreRefused)
{
    // The second name has seven characters, with a zero after "UTF-8". Read as a C string it would
    // pass for a known encoding, so the whole length has to be checked.
    for (const std::string& name : {std::string("no-such-encoding"), std::string("UTF-8\0x", 7)}) {
        EXPECT_THROW(stream_codecvt_string_to_ustring(name, true), std::invalid_argument);
        EXPECT_THROW(stream_codecvt_ustring_to_string(name, true), std::invalid_argument);
        EXPECT_THROW(stream_codecvt_utf8string_to_string(name, true), std::invalid_argument);
    }
    try {
        stream_codecvt_ustring_to_string("bogus-name", true);
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("\"bogus-name\""), std::string::npos) << e.what();
    }
}

} // namespace
