/*
 * Tests the language of destination texts: what each accepted text parses into, where the parser
 * stops in a rejected one, and how the administrator reports that place. describe() turns parsed
 * elements back into one string, so that a table row can state its whole result. The last test
 * sends rejected texts through set_destination() and checks that the stored text survives.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "fl/log/destination_specification.hpp"
#include "fl/log/windows/admin_impl.hpp"

namespace {

namespace log = foundation::core::log;
using log::internal::destination_spec_elem;
using log::internal::destination_type;

std::string describe(const std::vector<destination_spec_elem>& elements)
{
    // Indexed by the numeric value of destination_type, so the order must follow that enumeration.
    static const char* const names[] = {"debug", "file", "syslog", "stdout", "stderr"};
    std::string text;
    for (const auto& element : elements) {
        text += names[static_cast<int>(element.type)];
        // A missing path and an empty one stay distinct: "file" gives "file " and "file=''" gives
        // "file=<> ".
        if (element.path)
            text += "=<" + *element.path + ">";
        text += ' ';
    }
    return text;
}

TEST(DestinationSpecification, AcceptedTextsParseIntoTheirElementsInOrder)
{
    // A tab may stand inside an unquoted path, but a space ends it, as the rejected "file=logs\\a
    // b.log" shows.
    const struct {
        const char* text;
        const char* elements;
    } cases[] = {
        {"", ""},
        {" \t\n\v\f\r ", ""},
        {"''", ""},
        {"\"\"", ""},
        {"stdout", "stdout "},
        {" stdout ; stderr ", "stdout stderr "},
        {"'stdout;debug'", "stdout debug "},
        {"\" syslog \"", "syslog "},
        {"debug;syslog;stdout;stderr;file", "debug syslog stdout stderr file "},
        {"file", "file "},
        {"file=''", "file=<> "},
        {"file = a.log", "file=<a.log> "},
        {"file=a\tb.log", "file=<a\tb.log> "},
        {"file='logs\\a b.log'", "file=<logs\\a b.log> "},
        {"file=\"it's.log\";stdout", "file=<it's.log> stdout "},
        {"file=%p$$.log", "file=<%p$$.log> "},
        {"file=\xc3\xa9.log", "file=<\xc3\xa9.log> "},
    };
    for (const auto& c : cases) {
        // The stale element shows that the parser replaces the vector's content: for an empty text
        // the result must be empty, not the old file.
        std::vector<destination_spec_elem> elements{{destination_type::file, std::string("stale")}};
        std::size_t offset = 99;
        EXPECT_TRUE(log::internal::parse_destination_specification(c.text, elements, offset)) << c.text;
        EXPECT_EQ(describe(elements), c.elements) << c.text;
    }
}

TEST(DestinationSpecification, RejectedTextsStopWhereTheLanguageEnds)
{
    // The offset is where the last complete parse ends, after skipped blanks. "debug;" stops at 5,
    // on the separator with nothing behind it; "file=" stops at 4, since "file" alone is complete.
    const struct {
        const char* text;
        std::size_t offset;
    } cases[] = {
        {"Stdout", 0},
        {"debugger", 5},
        {"debug;", 5},
        {"file=", 4},
        {"file=logs\\a b.log", 12},
        {"stdout stderr", 7},
        {";stdout", 0},
        {"'stdout", 0},
        {"'stdout\"", 0},
        {"file='open", 4},
        {"stdout;;stderr", 6},
        {"stdout,stderr", 6},
        {"\xa0stdout", 0},
    };
    for (const auto& c : cases) {
        std::vector<destination_spec_elem> elements;
        // 99 lies beyond the end of every text here, so an offset that was never written is
        // noticed.
        std::size_t offset = 99;
        EXPECT_FALSE(log::internal::parse_destination_specification(c.text, elements, offset)) << c.text;
        EXPECT_EQ(offset, c.offset) << c.text;
    }
}

TEST(DestinationSpecification, ATextThatFailsIsReportedWithCaretsAndChangesNothing)
{
    auto admin = log::internal::windows::make_administrator_without_environment();
    // "''" names no destination yet is stored as written, which makes it a recognisable old value.
    admin->set_destination("d", "''");
    // The three carets are centred on the offset: 5 gives four spaces, 12 gives eleven. At offset
    // 0 there is no room to the left, so they start in the first column.
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"Stdout", "Error parsing destination specification:\nStdout\n^^^"},
        {"debug;", "Error parsing destination specification:\ndebug;\n    ^^^"},
        {"file=", "Error parsing destination specification:\nfile=\n   ^^^"},
        {"file=logs\\a b.log",
         "Error parsing destination specification:\nfile=logs\\a b.log\n           ^^^"},
    };
    for (const auto& c : cases) {
        try {
            admin->set_destination("d", c.text);
            ADD_FAILURE() << c.text << " was accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
        EXPECT_EQ(admin->get_destination("d"), "''");
    }
}

} // namespace
