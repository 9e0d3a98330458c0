// The UTF-16 output stream: formatting with the stream locale, its buffer's ownership, and the
// move assignment.
#include <iomanip>
#include <sstream>
#include <string>

#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>
#include <gtest/gtest.h>

#include "../support/recording_buffer.hpp"
#include "fl/io/streambuf_adaptor.hpp"
#include "fl/io/uostream.hpp"

namespace {

namespace io = foundation::core::io;

TEST(Uostream, FormatsWithWidthFillNumbersAndLineEnds)
{
    struct Case {
        const char* name;
        // A plain function pointer is enough, because the lambdas in the table capture nothing.
        void (*write)(io::uostream&);
        std::u16string expected;
    };
    // Width counts UTF-16 units: U+00E9 is one, so width 4 adds three spaces. The bar after it is
    // not padded, since a width holds for one output only. With std::internal the fill goes
    // between sign and digits, so -42 in width 5 is a minus, two spaces and 42.
    const Case cases[] = {
        {"width and fill", [](io::uostream& os) { os << std::setw(6) << std::setfill(u'*') << u"abc"; },
         u"***abc"},
        {"left", [](io::uostream& os) { os << std::left << std::setw(4) << u"\u00E9" << u'|'; },
         u"\u00E9   |"},
        {"integers", [](io::uostream& os) { os << 42 << u' ' << -7 << u' ' << 18446744073709551615ull; },
         u"42 -7 18446744073709551615"},
        {"hex and showbase", [](io::uostream& os) { os << std::hex << std::showbase << 255; }, u"0xff"},
        {"floating point",
         [](io::uostream& os) { os << 3.5 << u' ' << std::fixed << std::setprecision(2) << 1.0 / 3; },
         u"3.5 0.33"},
        {"booleans", [](io::uostream& os) { os << true << u' ' << std::boolalpha << false; }, u"1 false"},
        {"padded number", [](io::uostream& os) { os << std::setw(5) << std::internal << -42; }, u"-  42"},
        {"line end", [](io::uostream& os) { os << u"a" << std::endl; }, u"a\n"},
        {"string and pair", [](io::uostream& os) { os << std::u16string(u"\U0001F600!"); }, u"\U0001F600!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own stream, so flags such as hex, fixed or the fill character do not
        // carry over.
        const auto buffer = boost::make_shared<recording_buffer<char16_t>>();
        io::uostream os(buffer);
        c.write(os);
        EXPECT_TRUE(os.good());
        EXPECT_EQ(buffer->text, c.expected);
    }
}

TEST(Uostream, EndlFlushesAndDestructionDoesNot)
{
    const auto buffer = boost::make_shared<recording_buffer<char16_t>>();
    {
        // The inner scope ends the stream while the buffer lives on, so the count can be read
        // after the destructor has run. It stays at 1, yet b is in the text: characters reach the
        // buffer without a flush.
        io::uostream os(buffer);
        os << u"a" << std::endl;
        EXPECT_EQ(buffer->syncs, 1);
        os << u"b";
    }
    EXPECT_EQ(buffer->syncs, 1);
    EXPECT_EQ(buffer->text, u"a\nb");
}

TEST(Uostream, NullBufferStartsBadAndSetbufMendsIt)
{
    io::uostream os(nullptr);
    EXPECT_TRUE(os.bad());
    EXPECT_EQ(os.getbuf(), nullptr);

    const auto buffer = boost::make_shared<recording_buffer<char16_t>>();
    // Giving a new buffer must also clear the badbit that the null buffer had set, or the output
    // below would be dropped.
    os.setbuf(buffer);
    EXPECT_TRUE(os.good());
    EXPECT_EQ(os.rdbuf(), buffer.get());
    os << u"x";
    EXPECT_EQ(buffer->text, u"x");

    // The same buffer again changes nothing, not even the state bits.
    os.setstate(std::ios_base::failbit);
    os.setbuf(buffer);
    EXPECT_TRUE(os.fail());
    // One owner is the local pointer, the other the stream; the repeated call must not add a
    // third.
    EXPECT_EQ(buffer.use_count(), 2);
}

TEST(Uostream, HoldsItsBufferUntilGivenAnother)
{
    boost::weak_ptr<std::basic_streambuf<char16_t>> first;
    io::uostream os(boost::make_shared<recording_buffer<char16_t>>());
    // The pointer returned by getbuf() is a temporary that ends with this statement. From here the
    // stream is the only owner, so the weak pointer expires exactly when the stream lets go.
    first = os.getbuf();
    EXPECT_FALSE(first.expired());
    os.setbuf(boost::make_shared<recording_buffer<char16_t>>());
    EXPECT_TRUE(first.expired());
}

TEST(Uostream, MoveAssignmentTakesOverTheBuffer)
{
    const auto a_buffer = boost::make_shared<recording_buffer<char16_t>>();
    const auto b_buffer = boost::make_shared<recording_buffer<char16_t>>();
    io::uostream a(a_buffer);
    io::uostream b(b_buffer);
    // The failbit and the hex flag are set on the source so that both can be seen to arrive in the
    // target of the move.
    b.setstate(std::ios_base::failbit);
    b << std::hex;

    a = std::move(b);
    EXPECT_EQ(a.getbuf(), b_buffer);
    EXPECT_EQ(a.rdbuf(), b_buffer.get());
    EXPECT_TRUE(a.fail());
    // Only the local pointer is left, so the stream released its old buffer in the move.
    EXPECT_EQ(a_buffer.use_count(), 1);
    EXPECT_EQ(b.getbuf(), nullptr);
    EXPECT_EQ(b.rdbuf(), nullptr);

    // The failbit taken over from the source would block the output. Then 255 comes out as ff,
    // which shows that the hex flag moved along.
    a.clear();
    a << 255;
    EXPECT_EQ(b_buffer->text, u"ff");
    EXPECT_TRUE(a_buffer->text.empty());
}

TEST(Uostream, WritesUtf8ThroughTheAdaptor)
{
    std::stringbuf narrow;
    // The string buffer is a local object, so the shared pointer gets a deleter that does nothing.
    // The buffer is declared first and so outlives the stream that writes to it.
    const boost::shared_ptr<std::streambuf> target(&narrow, [](std::streambuf*) {});
    io::uostream os(io::make_ustreambuf_adaptor(target, "UTF-8"));
    os << u"gr\u00FC\u00DF " << 1.5 << u' ' << std::u16string(u"\U0001F600") << std::endl;
    EXPECT_TRUE(os.good());
    EXPECT_EQ(narrow.str(), "gr\xC3\xBC\xC3\x9F 1.5 \xF0\x9F\x98\x80\n");
}

} // namespace
