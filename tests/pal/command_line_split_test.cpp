// The layer splits a command line back into the arguments the library quoted: every argument list
// must survive the round trip.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fl/process/command_line.hpp"
#include "process/launch_plan.hpp"

namespace {

using foundation::core::process::detail::escape_copy;

std::vector<std::string> split(const std::string& line)
{
    std::string storage;
    std::size_t count = 0;
    zrpal::detail::split_command_line(line.c_str(), &storage, &count);
    std::vector<std::string> arguments;
    for (std::size_t offset = 0; arguments.size() < count; offset += arguments.back().size() + 1)
        arguments.emplace_back(storage.c_str() + offset);
    return arguments;
}

// The line the library builds: the quoted name; then, with arguments, a space and each quoted
// argument followed by a space.
std::string join(const std::vector<std::string>& arguments)
{
    std::string line = escape_copy(arguments[0]);
    if (arguments.size() > 1)
        line += " ";
    for (std::size_t i = 1; i < arguments.size(); ++i)
        line += escape_copy(arguments[i]) + " ";
    return line;
}

TEST(SplitCommandLine, RandomArgumentListsSurviveQuotingAndSplitting)
{
    // Bytes that matter to the rules come often; any other non-zero byte may come too.
    const std::string special = "\"\\ \t\r\na";
    std::mt19937 random(20270101);
    for (int round = 0; round < 5000; ++round) {
        std::vector<std::string> arguments(1 + random() % 5);
        for (std::string& argument : arguments) {
            const std::size_t length = random() % 9;
            for (std::size_t i = 0; i < length; ++i)
                argument.push_back(random() % 4 != 0 ? special[random() % special.size()]
                                                     : static_cast<char>(1 + random() % 255));
        }
        const std::string line = join(arguments);
        ASSERT_EQ(split(line), arguments) << "line [" << line << "]";
    }
}

TEST(SplitCommandLine, LinesTheLibraryDoesNotWrite)
{
    struct row {
        const char* line;
        std::vector<std::string> arguments;
    };
    const row rows[] = {
        {"", {}},
        {" \t ", {}},
        {"  a\t\tb  ", {"a", "b"}},
        {"a\"b c\"d", {"ab cd"}}, // quoting opens and closes within one argument
        {"\"unclosed quote", {"unclosed quote"}},
        {"a\\\\\\\"b", {"a\\\"b"}},   // 3 backslashes and a quote: one backslash, a quote
        {"a\\\\\"b c\"", {"a\\b c"}}, // 2 backslashes and a quote: one backslash, quoting
        {"a\\b\\\\", {"a\\b\\\\"}},   // backslashes before no quote stay
        {"\"\" x", {"", "x"}},
        {"line\nfeed", {"line\nfeed"}},
    };
    for (const row& x : rows)
        EXPECT_EQ(split(x.line), x.arguments) << "line [" << x.line << "]";
    std::string storage = "left over";
    std::size_t count   = 7;
    zrpal::detail::split_command_line(nullptr, &storage, &count);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(storage, "");
}

} // namespace
