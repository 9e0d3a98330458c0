/*
 * Checks how a text such as fl::.*=info becomes a list of entries, and how those entries give a
 * channel its enable word. Most tests parse a text into an enable_specification and then compare
 * its printed form, the word evaluated for a channel, or the error raised. Parsing and evaluation
 * fail separately: a malformed text throws std::runtime_error from parse, while an expression that
 * does not compile parses well and throws std::regex_error only when it is evaluated or checked.
 * The last tests try expressions at and beyond the library's limits on length and nesting, the
 * dangerous ones in a child process.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <stdexcept>

#include <boost/exception/get_error_info.hpp>
#include <boost/exception/info.hpp>
#include <boost/throw_exception.hpp>

#include "fl/log/enable_specification.hpp"

namespace {

namespace log = foundation::core::log;
using log::internal::enable_specification;

// Uses a new stream for each call, so masks print in decimal whatever base another stream was set
// to.
std::string printed(const enable_specification& specification)
{
    std::ostringstream stream;
    stream << specification;
    return stream.str();
}

std::uint32_t word_for(const enable_specification& specification, const std::string& channel)
{
    // Starts from a nonzero word, so a channel that no entry matches shows that evaluation stores
    // 0 and does not leave the old word in place.
    log::enable_mask_word word{0xdeadbeef};
    log::internal::evaluate_enable_specification(specification, channel, &word);
    return word.load();
}

TEST(EnableSpecification, ParsesPrintsAndEvaluates)
{
    // Event kinds add up, as in info,warning giving 8 + 256 = 264, but none clears those before
    // it: debug,none is 0 and none,debug is 4. all is 2047 and leaves out fatal, so all,fatal is
    // 4095. A later probe replaces an earlier one. In the word the probe mask sits 15 bits up:
    // probe@info gives 8 << 15 = 262144. When several entries match, the last one decides.
    const struct {
        std::string text;
        std::string printed;
        // Left empty for the expression that parses but does not compile, since evaluating it
        // would throw.
        std::vector<std::pair<std::string, std::uint32_t>> words; // channel, word
    } cases[] = {
        {"", "enable_specification {  }", {{"fl::log", 0}}},
        {" \t\n\v\f\r ", "enable_specification {  }", {{"fl::log", 0}}},
        {" fl::.* = info , warning ; fl::log = all ",
         "enable_specification { { expr=fl::.* event=264 probe=0 } { expr=fl::log event=2047 probe=0 }  }",
         {{"fl::log", 2047}, {"fl::x", 264}, {"other", 0}}},
        {"fl::log=info;fl::.*=debug",
         "enable_specification { { expr=fl::log event=8 probe=0 } { expr=fl::.* event=4 probe=0 }  }",
         {{"fl::log", 4}}},
        {"fl=info", "enable_specification { { expr=fl event=8 probe=0 }  }", {{"fl::log", 0}, {"fl", 8}}},
        {"'a b'=info", "enable_specification { { expr=a b event=8 probe=0 }  }", {{"a b", 8}}},
        {"\"a'b\"=info", "enable_specification { { expr=a'b event=8 probe=0 }  }", {{"a'b", 8}}},
        {"'a=debug'", "enable_specification { { expr=a event=4 probe=0 }  }", {{"a", 4}}},
        {"\" a=debug ; b=info \"",
         "enable_specification { { expr=a event=4 probe=0 } { expr=b event=8 probe=0 }  }",
         {{"b", 8}}},
        {"'x;y=z'=data", "enable_specification { { expr=x;y=z event=1 probe=0 }  }", {{"x;y=z", 1}}},
        {"a=probe@info", "enable_specification { { expr=a event=0 probe=8 }  }", {{"a", 262144}}},
        {"a=probe@ info", "enable_specification { { expr=a event=0 probe=8 }  }", {{"a", 262144}}},
        {"a=probe@debug,info",
         "enable_specification { { expr=a event=8 probe=4 }  }",
         {{"a", (4u << 15) | 8u}}},
        {"a=probe@debug,probe@fatal",
         "enable_specification { { expr=a event=0 probe=2048 }  }",
         {{"a", 2048u << 15}}},
        {"a\tb=info", "enable_specification { { expr=a\tb event=8 probe=0 }  }", {{"a\tb", 8}}},
        {"x=all,fatal", "enable_specification { { expr=x event=4095 probe=0 }  }", {{"x", 4095}}},
        {"x=fatal", "enable_specification { { expr=x event=2048 probe=0 }  }", {{"x", 2048}}},
        {"x=debug,none", "enable_specification { { expr=x event=0 probe=0 }  }", {{"x", 0}}},
        {"x=none,debug", "enable_specification { { expr=x event=4 probe=0 }  }", {{"x", 4}}},
        {"x=entryexit", "enable_specification { { expr=x event=224 probe=0 }  }", {{"x", 224}}},
        {"x=data,parameter,debug,info,event,warning,error,critical",
         "enable_specification { { expr=x event=1823 probe=0 }  }",
         {{"x", 1823}}},
        {"a=info;;b=info",
         "enable_specification { { expr=a event=8 probe=0 } { expr=;b event=8 probe=0 }  }",
         {{";b", 8}}},
        {"x=info;x=none",
         "enable_specification { { expr=x event=8 probe=0 } { expr=x event=0 probe=0 }  }",
         {{"x", 0}}},
        {"\xc3\xa9t\xc3\xa9=info",
         "enable_specification { { expr=\xc3\xa9t\xc3\xa9 event=8 probe=0 }  }",
         {{"\xc3\xa9t\xc3\xa9", 8}}},
        {"(=info", "enable_specification { { expr=( event=8 probe=0 }  }", {}},
    };
    for (const auto& c : cases) {
        enable_specification specification;
        // parse has to replace old entries: if this one survived, it would show in the printed
        // text of each case.
        specification.entries.push_back({"left over", {1, 1}});
        ASSERT_NO_THROW(enable_specification::parse(c.text, specification)) << c.text;
        EXPECT_EQ(printed(specification), c.printed) << c.text;
        for (const auto& word : c.words)
            EXPECT_EQ(word_for(specification, word.first), word.second) << c.text << " / " << word.first;
    }
}

TEST(EnableSpecification, MalformedTextsFailWithTheTextAndACaretWhereParsingStopped)
{
    // An offset of 0 means that not even a first entry was accepted, as in a=Info, where the kind
    // has the wrong case. In a=info,b=debug the entry a=info is complete, so parsing stops at the
    // comma, offset 6.
    const struct {
        std::string text;
        std::size_t offset; // where parsing stopped
    } cases[] = {
        {"''", 0},           {"\"\"", 0},           {"'a=debug", 0},
        {"a=debug'", 7},     {"a=debug;", 7},       {"a=debug ; ", 8},
        {"a=debugx", 7},     {"a=probe @info", 0},  {"a=probe@all", 0},
        {"a=probe@none", 0}, {"a=Info", 0},         {"a", 0},
        {"a=", 0},           {"=info", 0},          {"   a", 3},
        {"a=info,", 6},      {"a=info,b=debug", 6}, {"a=info b=debug", 7},
        {"'a'=info'", 8},
    };
    for (const auto& c : cases) {
        enable_specification specification;
        try {
            enable_specification::parse(c.text, specification);
            // Records the failure and lets the loop go on to the remaining texts.
            ADD_FAILURE() << "parsed: " << c.text;
        } catch (const std::runtime_error& error) {
            // The marker starts one column before the offset, so its middle caret points at it:
            // offset 7 gives six spaces and the carets at 6, 7 and 8. Offset 0 has no column
            // before it and starts at the margin, as offset 1 would.
            const std::string expected = "Error parsing specification:\n" + c.text + "\n" +
                                         std::string(c.offset > 0 ? c.offset - 1 : 0, ' ') + "^^^";
            EXPECT_EQ(error.what(), expected) << c.text;
        }
    }
}

TEST(EnableSpecification, AFailedParseKeepsTheEntriesCompletedBeforeItAndNamesItsSource)
{
    enable_specification specification;
    try {
        enable_specification::parse("a=info;b=debug,x", specification);
        FAIL();
    } catch (const boost::exception& error) {
        // get_error_info returns null when an item is not attached, so all three pointers are
        // asserted before they are dereferenced.
        const int* line          = boost::get_error_info<boost::throw_line>(error);
        const char* const* file  = boost::get_error_info<boost::throw_file>(error);
        const char* const* where = boost::get_error_info<boost::throw_function>(error);
        ASSERT_TRUE(line && file && where);
        // Line and file are compared with fixed literals, which makes them part of what a failed
        // parse has to report.
        EXPECT_EQ(*line, 158);
        EXPECT_STREQ(*file, "fl/log/enable_specification");
        EXPECT_NE(std::string(*where).find("enable_specification::parse"), std::string::npos) << *where;
        // A cast sideways: the thrown object has to derive from both boost::exception and
        // std::runtime_error, so that callers can catch either.
        EXPECT_NE(dynamic_cast<const std::runtime_error*>(&error), nullptr);
    }
    // Both a=info and b=debug were complete before the stray ,x, so both remain although parse
    // threw.
    EXPECT_EQ(printed(specification),
              "enable_specification { { expr=a event=8 probe=0 } { expr=b event=4 probe=0 }  }");

    enable_specification unclosed;
    // Here the quote opens around the whole specification. Its entry is complete and kept, and
    // only the closing quote is missing.
    EXPECT_THROW(enable_specification::parse("'a=debug", unclosed), std::runtime_error);
    EXPECT_EQ(printed(unclosed), "enable_specification { { expr=a event=4 probe=0 }  }");
}

TEST(EnableSpecification, EvaluationRaisesRegexErrorForAnExpressionThatDoesNotCompile)
{
    enable_specification specification;
    enable_specification::parse("x=info;(=debug;y=data", specification);
    log::enable_mask_word word{77};
    // Entries are applied in order. The one for x stores 8 over the initial 77, then the lone
    // parenthesis fails to compile and the entry for y is never reached.
    EXPECT_THROW(log::internal::evaluate_enable_specification(specification, "x", &word), std::regex_error);
    EXPECT_EQ(word.load(), 8u) << "the entries before the bad one have been applied";
    // The check needs no channel, so a bad expression can be found before a word is changed.
    EXPECT_THROW(log::internal::check_enable_specification_expressions(specification), std::regex_error);

    enable_specification fine;
    enable_specification::parse("x=info;y=data", fine);
    // The result tells whether an entry matched: true for y, false for z, whose word is then set
    // to 0.
    EXPECT_TRUE(log::internal::evaluate_enable_specification(fine, "y", &word));
    EXPECT_FALSE(log::internal::evaluate_enable_specification(fine, "z", &word));
    EXPECT_EQ(word.load(), 0u);
    EXPECT_NO_THROW(log::internal::check_enable_specification_expressions(fine));
}

TEST(EnableSpecification, MasksPrintInTheStreamBase)
{
    enable_specification specification;
    enable_specification::parse("a=all", specification);
    std::ostringstream stream;
    // std::hex stays in force on the stream, so the mask 2047 prints as 7ff.
    stream << std::hex << specification;
    EXPECT_EQ(stream.str(), "enable_specification { { expr=a event=7ff probe=0 }  }");
}

// Evaluates expressions whose work has no bound in a backtracking engine, or whose nesting would
// overflow a recursive parser: 0 when each ends in std::regex_error, else the first row that did not.
int evaluate_hostile_expressions()
{
    // The limits come from the library, so the rows built from them stay exactly one beyond the
    // bound if it changes.
    const std::size_t nesting = log::internal::max_enable_expression_nesting;
    const std::size_t length  = log::internal::max_enable_expression_length;
    // Each of the 40 groups holds a class that contains a closing parenthesis, which closes
    // nothing. The real depth is therefore 40, while a count that ignored classes would never get
    // beyond 1.
    std::string hidden_depth; // classes holding a parenthesis between the groups
    for (int i = 0; i < 40; ++i)
        hidden_depth += "([)]";
    hidden_depth += std::string(40, ')');
    const std::string hostile[] = {
        "(.|.)*X",
        "((a+)+)+b",
        "(.*){20}X",
        std::string(30000, '(') + "x" + std::string(30000, ')'),
        std::string(nesting + 1, '(') + "x" + std::string(nesting + 1, ')'),
        hidden_depth,
        std::string(length + 1, 'a'),
    };
    // Contains neither X nor b, so the first three expressions cannot match, and a backtracking
    // engine would try a huge number of ways to split the 40 letters.
    const std::string channel(40, 'a');
    int row = 0;
    for (const std::string& expression : hostile) {
        // Counted from 1, which keeps 0 free to mean success in the exit code.
        ++row;
        enable_specification specification;
        enable_specification::parse("'" + expression + "'=info", specification);
        log::enable_mask_word word{0};
        try {
            log::internal::evaluate_enable_specification(specification, channel, &word);
            // Reached only when evaluation did not throw.
            return row;
        } catch (const std::regex_error&) {
        }
    }
    // The longest expression may match or give up, but it ends.
    std::string longest;
    // Adds six characters at a time and stops short of the limit, which leaves room for the final
    // X. With a limit of 20 it would stop at 18, and the X makes 19.
    while (longest.size() + 6 < length)
        longest += "(.|.)*";
    enable_specification specification;
    specification.entries.push_back({longest + "X", {8, 0}});
    log::enable_mask_word word{0};
    try {
        log::internal::evaluate_enable_specification(specification, channel, &word);
    } catch (const std::regex_error&) {
    }
    return 0;
}

// Each ends at once, in a child with a time limit, so that a hang or a crash fails the test
// instead of ending the run.
TEST(EnableSpecification, HostileExpressionsEndInRegexError)
{
    // The exit code carries the number of the failing row. A hang ends in the alarm's signal after
    // 20 seconds, which is not an exit with code 0, and _Exit leaves the child without running
    // static destructors.
    EXPECT_EXIT(
        {
            ::alarm(20);
            std::_Exit(evaluate_hostile_expressions());
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(EnableSpecification, ExpressionsWithinTheBoundsMatchWholeChannelNames)
{
    // This and deepest lie exactly on the limits, the accepted side of the rows that are one
    // longer or one deeper in the hostile list.
    const std::string longest(log::internal::max_enable_expression_length, 'a');
    const std::string deepest = std::string(log::internal::max_enable_expression_nesting, '(') + "a" +
                                std::string(log::internal::max_enable_expression_nesting, ')');
    // The expression has to cover the whole name, so fl::log does not match fl::log::x, and a dot
    // does not match a newline. The last row also appears in the hostile list: it is the 40-letter
    // channel that makes it give up, while the short fl::X matches.
    const struct {
        std::string expression, channel;
        bool matches;
    } table[] = {
        {"fl::.*", "fl::log", true},
        {"fl::log", "fl::log::x", false},
        {"fl::(log|mem)", "fl::mem", true},
        {"[(]x[)]", "(x)", true},
        {".*", "a\nb", false},
        {"a$", "a", true},
        {longest, longest, true},
        {deepest, "a", true},
        {"(.|.)*X", "fl::X", true},
    };
    for (const auto& row : table) {
        enable_specification specification;
        // Adds the entry without parse, so only evaluation is tested here. The mask 8 gives the
        // word 8 on a match and 0 otherwise.
        specification.entries.push_back({row.expression, {8, 0}});
        EXPECT_EQ(word_for(specification, row.channel), row.matches ? 8u : 0u) << row.expression;
    }
}

} // namespace
