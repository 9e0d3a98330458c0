/*
 * Checks the steps that prepare a launch without starting a process: quoting a command into one
 * line, splitting a user string, and packing variables into an environment block. Most tests walk
 * a table of rows, so a new case is a new row. Inputs with a zero byte carry the s literal suffix,
 * because a plain literal turned into a string would end at that byte. Refusals are compared by
 * their whole message, so a reworded error has to be changed in the rows too.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "fl/process/launch_steps.hpp"
#include "fl/process/process_error.hpp"

namespace {

namespace process = foundation::core::process;
using process::detail::append_env_var;
using process::detail::command_line;
using process::detail::environment_block;
using process::detail::parse_user;

using namespace std::string_literals;

TEST(LaunchCommandLine, IsTheQuotedNameAndEveryQuotedArgumentFollowedByASpace)
{
    // A bare name stands alone, but with arguments each piece is followed by a space. A backslash
    // is doubled only before a quote: the argument ending in one becomes "a b\\" inside its
    // quotes.
    const struct {
        process::command cmd;
        std::string line;
    } rows[] = {
        {process::command("prog"), "prog"},
        {process::command("my prog"), "\"my prog\""},
        {process::make_command("prog", "x", "y"), "prog x y "},
        {process::make_command("prog", ""), "prog \"\" "},
        {process::make_command("prog", "a\"b", "a b\\"), "prog a\\\"b \"a b\\\\\" "},
    };
    for (const auto& row : rows)
        EXPECT_EQ(command_line(row.cmd), row.line) << row.line;
}

TEST(LaunchCommandLine, RefusesAZeroByteInTheNameOrAnArgument)
{
    // Arguments are counted from 1 without the program name, so the bad one behind "fine" is
    // argument 2.
    const struct {
        process::command cmd;
        const char* message;
    } rows[] = {
        {process::command("prog\0x"s), "the program name holds a zero byte"},
        {process::make_command("prog", "fine", "a\0b"s), "argument 2 holds a zero byte"},
        {process::make_command("prog", "\0"s), "argument 1 holds a zero byte"},
    };
    for (const auto& row : rows) {
        try {
            command_line(row.cmd);
            ADD_FAILURE() << row.message;
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), row.message);
        }
    }
}

TEST(LaunchUser, SplitsDomainAndUserOrRefusesTheText)
{
    // A backslash wins over an at sign, and the first separator splits: a\b@c is user b@c in
    // domain a, u@d@e is user u in domain d@e. With neither, the domain is a dot.
    const struct {
        const char* text;
        const char* user;
        const char* domain;
    } accepted[] = {
        {"d\\u", "u", "d"},     {"u@d", "u", "d"},
        {"u", "u", "."},        {"a\\b@c", "b@c", "a"},
        {"a@b\\c", "c", "a@b"}, {"d\\u\\v", "u\\v", "d"},
        {"u@d@e", "u", "d@e"},  {"domain\\user", "user", "domain"},
    };
    for (const auto& row : accepted) {
        SCOPED_TRACE(row.text);
        const auto parsed = parse_user(row.text);
        EXPECT_EQ(boost::get<0>(parsed), row.user);
        EXPECT_EQ(boost::get<1>(parsed), row.domain);
    }
    // Each of these would leave the user or the domain empty.
    for (const char* refused : {"d\\", "\\u", "@d", "u@", "", "\\", "@"}) {
        SCOPED_TRACE(refused);
        try {
            parse_user(refused);
            ADD_FAILURE() << "accepted";
        } catch (const process::process_bad_user& error) {
            EXPECT_EQ(error.what(),
                      "Failed to parse user string \""s + refused +
                          "\". User must be specifed as either USER@DOMAIN, DOMAIN\\USER or USER.");
        }
    }
}

TEST(LaunchEnvironment, TheBlockHoldsEveryVariableInTheMapsOrderAndEndsWithTwoZeroBytes)
{
    const auto bytes = [](const std::vector<char>& block) { return std::string(block.begin(), block.end()); };
    EXPECT_EQ(bytes(environment_block({})), "\0\0"s);
    EXPECT_EQ(bytes(environment_block({{"A", "1"}})), "A=1\0\0"s);
    // Names sort by byte value, so the capitals A and E come before b whatever the order given.
    EXPECT_EQ(bytes(environment_block({{"b", "2"}, {"A", "x=y"}, {"E", ""}})), "A=x=y\0E=\0b=2\0\0"s);
}

TEST(LaunchEnvironment, RefusesNamesHoldingEqualsOrZeroAndValuesHoldingZeroAndLeavesTheBlock)
{
    const struct {
        std::string name, value;
        const char* message;
    } rows[] = {
        {"A=B", "1", "the environment variable name \"A=B\" holds '='"},
        {"=C:", "1", "the environment variable name \"=C:\" holds '='"},
        {"A\0B"s, "1", "the environment variable name \"A\" holds a zero byte"},
        {"X", "x\0PATH=/evil"s, "the value of the environment variable \"X\" holds a zero byte"},
    };
    for (const auto& row : rows) {
        // One finished entry of four bytes; the size check below proves that a refused variable
        // leaves nothing half written behind it.
        std::vector<char> block = {'K', '=', '1', '\0'};
        try {
            append_env_var(block, {row.name, row.value});
            ADD_FAILURE() << row.message;
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), row.message);
        }
        EXPECT_EQ(block.size(), 4u);
        EXPECT_THROW(environment_block({{"OK", "1"}, {row.name, row.value}}), std::invalid_argument);
    }
}

} // namespace
