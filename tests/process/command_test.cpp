/*
 * Checks the command type, a name with a list of arguments, and make_command, which builds one
 * from a fixed set of optional parameters. Unused parameters are recognised by the address of one
 * shared empty string, so a caller's own empty string remains a real argument. The other tests
 * cover printing, ordering and copying, and the last one counts the allocations made by fetching
 * that marker.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "../support/cold_calls.hpp"
#include "fl/process/command.hpp"

namespace {

using foundation::core::process::command;
using foundation::core::process::make_command;
namespace detail = foundation::core::process::detail;
using args_t     = std::vector<std::string>;

command make(const std::string& name, const args_t& args)
{
    command result(name);
    result.args() = args;
    return result;
}

std::string printed(const command& cmd)
{
    std::ostringstream out;
    out << cmd;
    return out.str();
}

TEST(MakeCommand, EndsTheArgumentsAtTheFirstMarkerByAddress)
{
    const std::string empty;
    const std::string& marker = detail::unspecified();
    // Two calls must give the same object, because the end of the arguments is found by identity
    // and not by content.
    EXPECT_EQ(&marker, &detail::unspecified());
    EXPECT_TRUE(marker.empty());

    EXPECT_EQ(make_command("p", "x").args(), (args_t{"x"}));
    EXPECT_EQ(make_command("p", "x", empty).args(), (args_t{"x", ""})) << "an empty string is no marker";
    EXPECT_EQ(make_command("p", "x", marker).args(), (args_t{"x"}));
    EXPECT_EQ(make_command("p", "x", marker, "ignored", "too").args(), (args_t{"x"}));
    EXPECT_EQ(make_command("p", "x", "y", marker, "ignored").args(), (args_t{"x", "y"}));
    EXPECT_EQ(make_command("p", marker).args(), (args_t{""})) << "the first argument is always taken";
    EXPECT_EQ(make_command("p", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10").args(),
              (args_t{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));
    EXPECT_EQ(make_command("p", "x").name(), "p");
}

TEST(Command, PrintsNameAndArgumentsWithSingleBlanksAndNoQuoting)
{
    // One blank goes before every argument, even an empty one, so p with two empty arguments
    // prints as p and two blanks. The text can't be split back reliably: the row with a b doesn't
    // show where the name ends.
    const struct {
        command cmd;
        const char* text;
    } table[] = {
        {make("ls", {}), "ls"},  {make("ls", {"-l"}), "ls -l"}, {make("a b", {"x y", "z"}), "a b x y z"},
        {make("p", {""}), "p "}, {make("p", {"", ""}), "p  "},  {make("", {}), ""},
    };
    for (const auto& row : table)
        EXPECT_EQ(printed(row.cmd), row.text);
}

TEST(Command, OrdersByNameThenArgumentsByteForByte)
{
    // Each row sorts strictly before the next.
    const command ascending[] = {
        make("", {}),         make("B", {}),         make("a", {}),         make("a", {"x"}),
        make("a", {"x", ""}), make("a", {"x", "y"}), make("a", {"y"}),      make("ab", {}),
        make("a\x7f", {}),    make("a\x80", {}),     make("b", {"a", "b"}),
    };
    const std::size_t n = sizeof ascending / sizeof ascending[0];
    for (std::size_t i = 0; i < n; ++i) {
        // Every pair is tried in both directions, including each row with itself, so equality and
        // order must agree.
        for (std::size_t j = 0; j < n; ++j) {
            SCOPED_TRACE(printed(ascending[i]) + " against " + printed(ascending[j]));
            EXPECT_EQ(ascending[i] < ascending[j], i < j);
            EXPECT_EQ(ascending[i] == ascending[j], i == j);
        }
    }
}

TEST(Command, CopiesAreDeepAndSelfAssignmentKeepsTheValue)
{
    command original = make("prog", {"a", "b"});
    command copy(original);
    copy.args().push_back("c");
    // The setter can be chained, and the last name wins.
    copy.name("other").name("chained");
    EXPECT_EQ(original, make("prog", {"a", "b"}));
    EXPECT_EQ(copy, make("chained", {"a", "b", "c"}));

    // The reference makes both sides of the assignment the same object.
    command& self = original;
    original      = self;
    EXPECT_EQ(original, make("prog", {"a", "b"}));
    copy = original;
    EXPECT_EQ(copy, original);
}

// Uses abort and no test assertion, so that nothing besides the marker calls runs while
// allocations are counted.
void take_the_marker()
{
    if (!detail::unspecified().empty() || &detail::unspecified() != &detail::unspecified())
        std::abort();
}

TEST(MakeCommandColdCase, TheMarkerNeverAllocates)
{
    EXPECT_EQ(zrfl_test::allocations_on_a_new_thread(take_the_marker), 0);
    // In this style the child starts the test program afresh instead of continuing from a fork of
    // this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(zrfl_test::exit_with_allocations_of(take_the_marker), ::testing::ExitedWithCode(0),
                "allocations=0");
}

} // namespace
