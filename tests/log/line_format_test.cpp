/*
 * Checks the text that the default formatter of log lines writes for records built by hand. The
 * fixture holds one set of attributes with fixed values, and a test copies or changes it, has
 * `records` make a record view from it and a message, and compares the formatted text with the
 * full expected line or with its end. `format` builds a new formatter for each call, so it also
 * serves as the reference for the tests that keep one formatter over several records. The thread
 * id is the one value that differs between runs, so expected lines take it from `thread_text`.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/log/attributes/current_thread_id.hpp>

#include "fl/log/line_format.hpp"
#include "fl/log/logging_event_types.hpp"
#include "log_records.hpp"

namespace {

namespace log = foundation::core::log;
using boost::posix_time::ptime;
using zrfl_test::constant;

std::string format(const boost::log::record_view& record)
{
    std::string line;
    boost::log::formatting_ostream stream(line);
    log::internal::build_default_formatter()(record, stream);
    // The stream buffers what it is given, so `line` is complete only after the flush; the tests
    // with a stream of their own flush before they compare, too.
    stream.flush();
    return line;
}

// The members are set up before the constructor's body runs, so `thread` already holds the id when
// it is inserted. The message is not part of `attributes`: each test passes it to `records.make`.
class LineFormat : public ::testing::Test {
protected:
    LineFormat()
    {
        attributes.insert("LineID", constant<std::uint32_t>(42));
        attributes.insert("TimeStamp", constant(ptime(boost::gregorian::date(2024, 3, 5),
                                                      boost::posix_time::time_duration(13, 7, 9) +
                                                          boost::posix_time::microseconds(123456))));
        attributes.insert("ThreadID", constant(thread));
        attributes.insert("Channel", constant(std::string("fl::log")));
        attributes.insert("Severity", constant(log::logging_event_types::info));
        attributes.insert("Indentation", constant<std::int64_t>(2));
    }

    // Prints the id with its own stream operator, so the expected lines follow the form that
    // Boost.Log gives a thread id on the platform.
    std::string thread_text() const
    {
        std::ostringstream stream;
        stream << thread;
        return stream.str();
    }

    zrfl_test::record_maker records;
    boost::log::attributes::current_thread_id::value_type thread =
        boost::log::attributes::current_thread_id()
            .get_value()
            .extract_or_throw<boost::log::attributes::current_thread_id::value_type>();
    boost::log::attribute_set attributes;
};

TEST_F(LineFormat, WritesTheFieldsInOrder)
{
    // Three blanks stand between the letter and the message: one separator and the two of the
    // indentation, which the fixture sets to 2.
    EXPECT_EQ(format(records.make(attributes, "abc")),
              "00000042 2024-Mar-05 13:07:09.123456 " + thread_text() + " fl::log I   abc");
}

// The line number and the fractional seconds keep their leading zeros.
TEST_F(LineFormat, NumbersKeepTheirLeadingZeros)
{
    // The number is padded to eight digits but not cut to them: 7 gives 00000007, while 100000000
    // keeps its nine digits. The fraction has six digits, so 5 microseconds give .000005.
    const struct {
        std::uint32_t line_id;
        long microseconds;
        std::string head;
    } cases[] = {
        {0, 0, "00000000 2024-Mar-05 13:07:09.000000 "},
        {7, 5, "00000007 2024-Mar-05 13:07:09.000005 "},
        {99999999, 999999, "99999999 2024-Mar-05 13:07:09.999999 "},
        {100000000, 10, "100000000 2024-Mar-05 13:07:09.000010 "},
    };
    for (const auto& c : cases) {
        // Works on a copy, so that each case starts from the fixture's values. Assigning through
        // the brackets replaces a value that is already there, which `insert` would not do.
        boost::log::attribute_set changed = attributes;
        changed["LineID"]                 = constant(c.line_id);
        changed["TimeStamp"]              = constant(
                         ptime(boost::gregorian::date(2024, 3, 5), boost::posix_time::time_duration(13, 7, 9) +
                                                                       boost::posix_time::microseconds(c.microseconds)));
        EXPECT_EQ(format(records.make(changed, "m")), c.head + thread_text() + " fl::log I   m");
    }
}

// A stream in a failed state gets nothing more and keeps failing, as with its own write.
TEST_F(LineFormat, AFailedStreamGetsNothing)
{
    std::string line;
    boost::log::formatting_ostream stream(line);
    stream.setstate(std::ios_base::failbit);
    log::internal::build_default_formatter()(records.make(attributes, "abc"), stream);
    stream.flush();
    EXPECT_EQ(line, "");
    EXPECT_TRUE(stream.fail());
}

TEST_F(LineFormat, ContinuationLinesStartWithTheLineId)
{
    // `insert` leaves the value of a name that is already in the set as it is, so the fixture's 42
    // has to be erased before 7 can go in.
    attributes.erase(attributes.find("LineID"));
    attributes.insert("LineID", constant<std::uint32_t>(7));
    const std::string head = "00000007 2024-Mar-05 13:07:09.123456 " + thread_text() + " fl::log I   ";
    // Each line feed starts a continuation, also one that ends the message ("a\n") or follows
    // another ("\n\nx" gives two starts). An empty message adds nothing after the head.
    const struct {
        std::string message, tail;
    } cases[] = {
        {"a\nb", "a\n00000007     b"},
        {"a\n", "a\n00000007     "},
        {"\n\nx", "\n00000007     \n00000007     x"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format(records.make(attributes, c.message)), head + c.tail);
}

// A carriage return ends a line as a line feed does, so that a message cannot return to the start
// of its line on a terminal and write a line of its own there; a carriage return and line feed are
// one end of line.
TEST_F(LineFormat, CarriageReturnsStartContinuationLines)
{
    attributes.erase(attributes.find("LineID"));
    attributes.insert("LineID", constant<std::uint32_t>(7));
    const std::string head = "00000007 2024-Mar-05 13:07:09.123456 " + thread_text() + " fl::log I   ";
    const std::string next = "00000007     ";
    // A lone carriage return and a carriage return with line feed both come out as the pair, a
    // lone line feed as itself. The last case reads as return, pair, feed, return and then x: four
    // ends of line, hence four continuation starts.
    const struct {
        std::string message, tail;
    } cases[] = {
        {"a\rb", "a\r\n" + next + "b"},
        {"a\r\nb", "a\r\n" + next + "b"},
        {"a\r", "a\r\n" + next},
        {"\r\r\n\n\rx", "\r\n" + next + "\r\n" + next + "\n" + next + "\r\n" + next + "x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format(records.make(attributes, c.message)), head + c.tail);

    // Ends of line at every offset of the stream's buffers.
    std::string message, expected;
    // Every piece of the message has four characters, but the expected text grows by 17 for an odd
    // `i` and by 18 for an even one, the 13 of `next` included. The ends of line thus move on by
    // uneven steps instead of falling at the same places of a buffer each time.
    for (int i = 0; i < 3000; ++i) {
        message += i % 2 ? "ab\r\n" : "abc\r";
        expected += (i % 2 ? "ab\r\n" : "abc\r\n") + next;
    }
    EXPECT_EQ(format(records.make(attributes, message)), head + expected);
}

TEST_F(LineFormat, ALineIdOfMoreThanEightDigitsIsWrittenInFull)
{
    attributes.erase(attributes.find("LineID"));
    // The value is above the largest signed 32-bit number, 2147483647, so it would come out
    // negative if it were handled as signed on its way to the text.
    attributes.insert("LineID", constant<std::uint32_t>(4000000000u));
    EXPECT_EQ(format(records.make(attributes, "m\nn")).substr(0, 11), "4000000000 ");
    EXPECT_NE(format(records.make(attributes, "m\nn")).find("m\n4000000000     n"), std::string::npos);
}

TEST_F(LineFormat, MissingOrMistypedAttributesWriteNothingButTheSeparatorsStay)
{
    boost::log::attribute_set bare;
    bare.insert("LineID", constant<std::int64_t>(42));       // not unsigned 32-bit
    bare.insert("Severity", constant<std::uint32_t>(8));     // not an event kind type
    bare.insert("Channel", constant(std::wstring(L"wide"))); // not narrow
    bare.insert("Message", constant(std::wstring(L"wide")));
    // The five blanks are the separators between the six parts: line number, time, thread,
    // channel, letter and message. A value of the wrong type is treated like a missing one,
    // without an exception.
    EXPECT_EQ(format(records.make(bare, "", false)), "     ");

    boost::log::attribute_set multi = attributes;
    multi.erase(multi.find("Severity"));
    // Here the type is right but the value has no letter. The separators on both sides of the
    // letter remain, so two blanks stand between the channel and the message: 1 + 7 + 2 + 3 = 13
    // characters.
    multi.insert("Severity", constant(static_cast<log::logging_event_types>(9)));
    multi.erase(multi.find("Indentation"));
    const std::string line = format(records.make(multi, "msg"));
    EXPECT_EQ(line.substr(line.size() - 13), " fl::log  msg") << "no letter, no indentation";
}

TEST_F(LineFormat, AMessageWithoutLineIdContinuesWithBlanks)
{
    attributes.erase(attributes.find("LineID"));
    const std::string line = format(records.make(attributes, "a\nb"));
    // Eight blanks stand in for the digits of the number and the usual five follow, so the text
    // lines up with that of numbered lines: 2 + 13 + 1 = 16 characters.
    EXPECT_EQ(line.substr(line.size() - 16), "a\n             b");
    EXPECT_EQ(line.substr(0, 1), " ");
}

TEST_F(LineFormat, IndentationIsBlanksAndNothingWhenNegative)
{
    const struct {
        std::int64_t depth;
        std::string written;
    } cases[] = {{0, ""}, {1, " "}, {5, "     "}, {-3, ""}};
    for (const auto& c : cases) {
        std::string text;
        boost::log::formatting_ostream stream(text);
        // With a width of 4 and this fill, an ordinary padded write of one blank would give "xxx "
        // instead of " ".
        stream.width(4);
        stream.fill('x');
        log::internal::write_indentation(stream, c.depth);
        stream.flush();
        EXPECT_EQ(text, c.written) << "neither width nor fill applies: " << c.depth;
    }
}

TEST_F(LineFormat, AFormatterIsReusedAcrossRecords)
{
    auto formatter = log::internal::build_default_formatter();
    std::string text;
    boost::log::formatting_ostream stream(text);
    // The formatter adds no end of line, so the second record follows directly on the "2" of the
    // first. Its own continuation must again start with the number, whatever the first record left
    // behind in the formatter.
    formatter(records.make(attributes, "1\n2"), stream);
    formatter(records.make(attributes, "3\n4"), stream);
    stream.flush();
    EXPECT_NE(text.find("1\n00000042     2"), std::string::npos);
    EXPECT_NE(text.find("3\n00000042     4"), std::string::npos);
}

// One formatter over records whose time, thread and kind change from one to the next writes
// each line as a new formatter would.
TEST_F(LineFormat, AFormatterReusedAcrossChangingRecordsWritesEachAsANewOne)
{
    using boost::gregorian::date;
    using boost::posix_time::microseconds;
    using boost::posix_time::time_duration;
    boost::log::attributes::current_thread_id::value_type other;
    // The thread is joined at once, so `other` is complete before it is read. The id differs from
    // the fixture's because the thread running the test is still alive.
    std::thread([&] {
        other = boost::log::attributes::current_thread_id().get_value().extract_or_throw<decltype(other)>();
    }).join();
    // Neighbouring cases differ in chosen parts: first only the microseconds, then second, thread
    // and kind together, then the day and the thread under the same kind. A time that is no date
    // comes fifth, and an ordinary one follows it. Text kept from the record before would show up
    // in one of these steps.
    const struct {
        ptime time;
        boost::log::attributes::current_thread_id::value_type thread;
        log::logging_event_types kind;
    } cases[] = {
        {ptime(date(2024, 3, 5), time_duration(13, 7, 9) + microseconds(123456)), thread,
         log::logging_event_types::info},
        {ptime(date(2024, 3, 5), time_duration(13, 7, 9) + microseconds(5)), thread,
         log::logging_event_types::info},
        {ptime(date(2024, 3, 5), time_duration(13, 7, 10)), other, log::logging_event_types::error},
        {ptime(date(2024, 3, 6), time_duration(13, 7, 10) + microseconds(999999)), thread,
         log::logging_event_types::error},
        {ptime(boost::posix_time::not_a_date_time), other, log::logging_event_types{3}},
        {ptime(date(2024, 3, 6), time_duration(13, 7, 10) + microseconds(1)), other,
         log::logging_event_types::fatal},
    };
    // Made once outside the loop, since what is tested is the state it carries from one record to
    // the next; `format` supplies the line of a formatter without such a past.
    auto formatter = log::internal::build_default_formatter();
    for (const auto& c : cases) {
        boost::log::attribute_set changed    = attributes;
        changed["TimeStamp"]                 = constant(c.time);
        changed["ThreadID"]                  = constant(c.thread);
        changed["Severity"]                  = constant(c.kind);
        const boost::log::record_view record = records.make(changed, "text");
        std::string text;
        boost::log::formatting_ostream stream(text);
        formatter(record, stream);
        stream.flush();
        EXPECT_EQ(text, format(record)) << c.time;
    }
}

} // namespace
