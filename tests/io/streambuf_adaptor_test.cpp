// The converting stream buffers: characters split across writes and across a flush, ill-formed
// input, targets that take part of a write, and what the factories refuse.
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "../support/recording_buffer.hpp"
#include "fl/io/streambuf_adaptor.hpp"
#include "zri18n/stream_converter.hpp"

namespace {

namespace io = foundation::core::io;

template <class C>
using buffer_ptr = boost::shared_ptr<std::basic_streambuf<C>>;

// One write of a case: its text, then a pubsync() when `flush` is set.
template <class C>
struct write_step {
    std::basic_string<C> text;
    bool flush = false;
};

// One row of a table: From is the unit type written to the adaptor, To the type its target
// receives. The writes go to one adaptor in order, so a character may begin in one step and end in
// a later one.
template <class From, class To>
struct adaptor_case {
    const char* name;
    std::vector<write_step<From>> writes;
    std::basic_string<To> expected;
};

enum class write_mode { blocks, units };

// Writes the case's steps to an adaptor made by `make` over a recording target, as blocks
// (sputn) or one unit at a time (sputc), and checks what reaches the target.
template <class From, class To, class Make>
void run_cases(const std::vector<adaptor_case<From, To>>& cases, Make make)
{
    // Each case runs twice and must give the same text. The two modes enter the buffer by
    // different ways: sputn() calls xsputn(), while sputc() calls overflow() when the put area has
    // no room. Unit mode also cuts every multi-unit character at each of its units.
    for (const write_mode mode : {write_mode::blocks, write_mode::units}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (mode == write_mode::blocks ? " (blocks)" : " (units)"));
            // Target and adaptor are new for each run, so no half character held from one case can
            // leak into the next.
            const auto target              = boost::make_shared<recording_buffer<To>>();
            const buffer_ptr<From> adaptor = make(target);
            for (const auto& step : c.writes) {
                if (mode == write_mode::blocks) {
                    // The count is in source units. A write ending inside a character must still
                    // report all of them as taken, although the target has not received that
                    // character yet.
                    const auto n = static_cast<std::streamsize>(step.text.size());
                    EXPECT_EQ(adaptor->sputn(step.text.data(), n), n);
                } else {
                    // Comparing with to_int_type() matters for the stray byte FF: it becomes 255,
                    // which differs from eof(), so a successful write of it can be told from a
                    // failure.
                    for (const From unit : step.text)
                        EXPECT_EQ(adaptor->sputc(unit), std::char_traits<From>::to_int_type(unit));
                }
                if (step.flush) {
                    // A sync in the middle of a character has to succeed as well; the held units
                    // stay held and are not an error.
                    EXPECT_EQ(adaptor->pubsync(), 0);
                }
            }
            // The adaptor is still alive and gets no closing flush, so every complete character
            // must have reached the target by the last write.
            EXPECT_EQ(target->text, c.expected);
        }
    }
}

TEST(StreambufAdaptor, NarrowToUtf16)
{
    using Case = adaptor_case<char, char16_t>;
    const std::string long_text(300000, 'x');
    // E2 82 is a valid beginning, so it gives one U+FFFD once x shows that it is broken. C0 can
    // never begin a sequence, so C0 AF gives two, one for each byte. In the flush case the sync
    // must not end the sequence: E2 82, sync, AC is still one euro sign.
    const std::vector<Case> cases = {
        {"whole characters", {{"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"}}, u"a\u00E9\u20AC\U0001F600"},
        {"two bytes split across writes", {{"a\xC3"}, {"\xA9z"}}, u"a\u00E9z"},
        {"four bytes split across three writes", {{"\xF0\x9F"}, {"\x98"}, {"\x80"}}, u"\U0001F600"},
        {"split across a flush", {{"\xE2\x82", true}, {"\xAC"}}, u"\u20AC"},
        {"flush between whole characters", {{"ab", true}, {"c", true}}, u"abc"},
        {"stray byte", {{"a\xFFz"}}, u"a\uFFFDz"},
        {"cut sequence then ASCII", {{"\xE2\x82"}, {"x"}}, u"\uFFFDx"},
        {"overlong form", {{"\xC0\xAF"}}, u"\uFFFD\uFFFD"},
        {"longer than one scratch area", {{long_text}}, std::u16string(long_text.begin(), long_text.end())},
    };
    run_cases(cases,
              [](const buffer_ptr<char16_t>& target) { return io::make_streambuf_adaptor(target, "UTF-8"); });

    // E9 is a whole character here, whereas in UTF-8 it would begin a three-byte sequence and be
    // held. The case shows that the encoding name reaches the converter.
    const std::vector<Case> latin1 = {{"ISO-8859-1", {{"caf\xE9"}}, u"caf\u00E9"}};
    run_cases(latin1, [](const buffer_ptr<char16_t>& target) {
        return io::make_streambuf_adaptor(target, "ISO-8859-1");
    });
}

TEST(StreambufAdaptor, Utf16ToNarrow)
{
    using Case = adaptor_case<char16_t, char>;
    std::u16string long_text;
    std::string long_utf8;
    // Each character is one unit in and two bytes out, so 200000 units grow to 400000 bytes.
    // Output space reckoned as one byte a unit would be too small.
    for (int i = 0; i < 200000; ++i) {
        long_text += u"\u00E9";
        long_utf8 += "\xC3\xA9";
    }
    // D83D DE00 is the pair for U+1F600: 10000 + 3D * 400 + 200, all in hexadecimal. A lead unit
    // at the end of a write is held, also over a sync; if z follows and not a trail, the lead
    // becomes EF BF BD and z is still written.
    const std::vector<Case> cases = {
        {"whole characters", {{u"a\u00E9\U0001F600"}}, "a\xC3\xA9\xF0\x9F\x98\x80"},
        {"pair split across writes", {{u"a\xD83D"}, {u"\xDE00"}}, "a\xF0\x9F\x98\x80"},
        {"pair split across a flush", {{u"\xD83D", true}, {u"\xDE00"}}, "\xF0\x9F\x98\x80"},
        {"lone trail surrogate", {{u"\xDC00z"}}, "\xEF\xBF\xBDz"},
        {"lead surrogate then a letter", {{u"\xD83D"}, {u"z"}}, "\xEF\xBF\xBDz"},
        {"longer than one scratch area", {{long_text}}, long_utf8},
    };
    run_cases(cases,
              [](const buffer_ptr<char>& target) { return io::make_ustreambuf_adaptor(target, "UTF-8"); });

    const std::vector<Case> latin1 = {
        {"ISO-8859-1", {{u"caf\u00E9"}}, "caf\xE9"},
        {"unmappable character", {{u"5\u20AC"}}, "5\x1A"},
    };
    run_cases(latin1, [](const buffer_ptr<char>& target) {
        return io::make_ustreambuf_adaptor(target, "ISO-8859-1");
    });
}

TEST(StreambufAdaptor, Utf8ToNarrow)
{
    using Case = adaptor_case<char, char>;
    std::string long_utf8;
    // Each round adds four bytes of UTF-8 and three of ISO-8859-1, so 400000 bytes go in and
    // 300000 come out. The write must still report the number taken in, not the number put out.
    for (int i = 0; i < 100000; ++i)
        long_utf8 += "\xC3\xA9xx";
    std::string long_latin1;
    for (int i = 0; i < 100000; ++i)
        long_latin1 += "\xE9xx";
    // Two different causes end in the same byte 1A: FF, which is not UTF-8 at all, and the euro
    // sign, which is valid UTF-8 but has no place in ISO-8859-1.
    const std::vector<Case> cases = {
        {"whole characters", {{"caf\xC3\xA9"}}, "caf\xE9"},
        {"split across writes", {{"caf\xC3"}, {"\xA9"}}, "caf\xE9"},
        {"split across a flush", {{"caf\xC3", true}, {"\xA9"}}, "caf\xE9"},
        {"ill-formed", {{"a\xFFz"}}, "a\x1Az"},
        {"unmappable character", {{"5\xE2\x82\xAC"}}, "5\x1A"},
        {"longer than one scratch area", {{long_utf8}}, long_latin1},
    };
    run_cases(cases, [](const buffer_ptr<char>& target) {
        return io::make_utf8streambuf_adaptor(target, "ISO-8859-1");
    });
}

TEST(StreambufAdaptor, EndOfFileAndEmptyWritesLeaveTheTargetAlone)
{
    const auto wide           = boost::make_shared<recording_buffer<char16_t>>();
    const auto narrow         = boost::make_shared<recording_buffer<char>>();
    const auto to_wide        = io::make_streambuf_adaptor(wide, "UTF-8");
    const auto to_narrow      = io::make_ustreambuf_adaptor(narrow, "UTF-8");
    // This adaptor shares its target with the one above, so the single check that the narrow text
    // is empty covers both.
    const auto utf8_to_narrow = io::make_utf8streambuf_adaptor(narrow, "UTF-8");

    // Calling overflow() with eof() hands over no character. The expected 0 differs from eof() in
    // both traits, so it reports success.
    EXPECT_EQ(overflow_access<char>::call(*to_wide, std::char_traits<char>::eof()), 0);
    EXPECT_EQ(overflow_access<char16_t>::call(*to_narrow, std::char_traits<char16_t>::eof()), 0);
    EXPECT_EQ(overflow_access<char>::call(*utf8_to_narrow, std::char_traits<char>::eof()), 0);
    EXPECT_EQ(to_wide->sputn("", 0), 0);
    EXPECT_EQ(to_narrow->sputn(u"", 0), 0);
    EXPECT_EQ(utf8_to_narrow->sputn("", 0), 0);
    EXPECT_TRUE(wide->text.empty());
    EXPECT_TRUE(narrow->text.empty());

    // A flush still reaches the target, and its result comes back.
    EXPECT_EQ(to_wide->pubsync(), 0);
    EXPECT_EQ(wide->syncs, 1);
    // The target's own result must come back through the adaptor unchanged, and the count shows
    // that the target was asked once.
    narrow->sync_result = -1;
    EXPECT_EQ(to_narrow->pubsync(), -1);
    EXPECT_EQ(narrow->syncs, 1);
}

TEST(StreambufAdaptor, ATargetThatTakesPartOfAWriteFailsIt)
{
    const auto target  = boost::make_shared<recording_buffer<char16_t>>();
    // The target takes "ab" and refuses the rest. The adaptor then returns 0, not 2, so a caller
    // can't learn from the count how much arrived.
    target->limit      = 2;
    const auto adaptor = io::make_streambuf_adaptor(target, "UTF-8");
    EXPECT_EQ(adaptor->sputn("abcd", 4), 0);
    EXPECT_EQ(target->text, u"ab");
    EXPECT_EQ(adaptor->sputc('e'), std::char_traits<char>::eof());

    // A stream on top turns the failure into badbit.
    const auto narrow_target  = boost::make_shared<recording_buffer<char>>();
    narrow_target->limit      = 1;
    const auto narrow_adaptor = io::make_utf8streambuf_adaptor(narrow_target, "UTF-8");
    // The stream keeps only a plain pointer to the buffer; the adaptor is declared before it and
    // so outlives it.
    std::ostream os(narrow_adaptor.get());
    os << "xyz";
    EXPECT_TRUE(os.bad());
    EXPECT_EQ(narrow_target->text, "x");
}

TEST(StreambufAdaptor, FactoriesRefuseNullTargetsAndUnknownEncodings)
{
    EXPECT_THROW(io::make_streambuf_adaptor(nullptr, "UTF-8"), std::invalid_argument);
    EXPECT_THROW(io::make_ustreambuf_adaptor(nullptr, "UTF-8"), std::invalid_argument);
    EXPECT_THROW(io::make_utf8streambuf_adaptor(nullptr, "UTF-8"), std::invalid_argument);
    // These overloads take a ready converter in place of an encoding name, so a null converter and
    // a null target are each tried with the other argument valid.
    EXPECT_THROW(
        io::test_helper::make_streambuf_adaptor(boost::make_shared<recording_buffer<char16_t>>(), nullptr),
        std::invalid_argument);
    EXPECT_THROW(io::test_helper::make_streambuf_adaptor(
                     nullptr, boost::make_shared<fl::i18n::stream_codecvt_string_to_ustring>("UTF-8", true)),
                 std::invalid_argument);
    // The target is valid here, so the exception can come only from the encoding name.
    EXPECT_THROW(
        io::make_streambuf_adaptor(boost::make_shared<recording_buffer<char16_t>>(), "no-such-encoding"),
        std::invalid_argument);
}

// Gives three units for every byte, more than a scratch area of two units a byte holds, so the
// adaptor must call it again for the rest; and counts its calls.
class tripling_converter : public fl::i18n::stream_converter<char16_t, char> {
public:
    int calls  = 0;
    int resets = 0;

protected:
    std::size_t do_convert(char16_t** to, char16_t* to_end, const char** from, const char* from_end,
                           bool) const override
    {
        // The base declares this function const, so the count is raised through a cast. The test
        // creates the object as non-const, which keeps the write well defined.
        ++const_cast<tripling_converter*>(this)->calls;
        // The loop goes on after the last byte is read, until its remaining copies are out. Take
        // "ab" and a window of four: the first call writes aaab and returns 1 with two copies
        // pending; the next gets no new input, writes bb and returns 0.
        while (*from != from_end || pending_ != 0) {
            if (pending_ == 0) {
                pending_ = 3;
                // Going through unsigned char keeps a byte above 7F from being sign-extended where
                // char is signed.
                unit_    = static_cast<char16_t>(static_cast<unsigned char>(**from));
                ++*from;
            }
            // The window is full with copies still owed. The byte they come from is already
            // consumed, so the object has to remember it until the next call.
            if (*to == to_end)
                return 1;
            *(*to)++ = unit_;
            --pending_;
        }
        return 0;
    }
    void do_reset_state() const override { ++const_cast<tripling_converter*>(this)->resets; }
    int do_max_char_size() const override { return 3; }

private:
    mutable int pending_   = 0;
    mutable char16_t unit_ = 0;
};

TEST(StreambufAdaptor, CallsTheConverterAgainWhileItHasMoreToGive)
{
    const auto target    = boost::make_shared<recording_buffer<char16_t>>();
    const auto converter = boost::make_shared<tripling_converter>();
    const auto adaptor   = io::test_helper::make_streambuf_adaptor(target, converter);
    // Eight bytes make 24 units, but two units a byte give room for 16, so one call can't deliver
    // them all. The write must still report the 8 bytes taken.
    EXPECT_EQ(adaptor->sputn("abcdefgh", 8), 8);
    EXPECT_EQ(target->text, u"aaabbbcccdddeeefffggghhh");
    EXPECT_GT(converter->calls, 1);
    // A flush leaves the converter's state alone.
    EXPECT_EQ(adaptor->pubsync(), 0);
    EXPECT_EQ(converter->resets, 0);
}

} // namespace
