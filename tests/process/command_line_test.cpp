/*
 * Checks escape_copy, which quotes one argument for a command line, in two ways. A table fixes the
 * exact text written for chosen arguments, and a round trip joins many quoted arguments and takes
 * them apart again with split(), an independent reader of the same rules. The second way would
 * show a quoting that looks plausible but reads back differently.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fl/process/command_line.hpp"

namespace {

using foundation::core::process::detail::escape_copy;

// The splitting rules documented beside escape_copy, written out independently: what a launched
// child's argument vector is made from.
std::vector<std::string> split(const std::string& line)
{
    std::vector<std::string> arguments;
    std::string current;
    // in_argument is kept apart from current being empty: a pair of quotes with nothing between
    // them sets it, so an empty argument is still pushed, while a run of blanks pushes nothing.
    bool in_argument = false, quoted = false;
    for (std::size_t i = 0; i < line.size();) {
        const char c = line[i];
        if (!quoted && (c == ' ' || c == '\t')) {
            if (in_argument)
                arguments.push_back(current);
            current.clear();
            in_argument = false;
            ++i;
            continue;
        }
        in_argument = true;
        if (c == '\\') {
            std::size_t n = 0;
            while (i < line.size() && line[i] == '\\') {
                ++n;
                ++i;
            }
            // Backslashes are special only before a quote. Three and a quote give one backslash
            // and a literal quote; two and a quote give one backslash, and the quote stays for the
            // next pass, where it toggles quoting.
            if (i < line.size() && line[i] == '"') {
                current.append(n / 2, '\\');
                if (n % 2 == 1) {
                    current.push_back('"');
                    ++i;
                }
            } else {
                current.append(n, '\\');
            }
        } else if (c == '"') {
            quoted = !quoted;
            ++i;
        } else {
            current.push_back(c);
            ++i;
        }
    }
    // The last argument may end with the line instead of a blank.
    if (in_argument)
        arguments.push_back(current);
    return arguments;
}

TEST(EscapeCopy, QuotesBlanksLineEndsAndTheEmptyArgumentAndEscapesQuotes)
{
    // Q for the double quote and B for the backslash, as in the examples of the quoting rules.
    const auto text = [](std::string s) {
        for (char& c : s)
            c = c == 'Q' ? '"' : c == 'B' ? '\\' : c;
        return s;
    };
    // Backslashes at the end double only when a closing quote follows: abBB stays as it is, but a
    // bB, which needs quotes for its blank, becomes Qa bBBQ.
    const struct {
        const char* argument;
        const char* written;
    } table[] = {
        {"a b", "Qa bQ"},         {"aQb", "aBQb"},        {"aBQb", "aBBBQb"}, {"a bB", "Qa bBBQ"},
        {"abBB", "abBB"},         {"aBBb c", "QaBBb cQ"}, {"", "QQ"},         {"plain", "plain"},
        {"a\tb", "Qa\tbQ"},       {"a\rb", "Qa\rbQ"},     {"a\nb", "Qa\nbQ"}, {"Q", "BQ"},
        {"BBQ", "BBBBBQ"},        {"Q Q", "QBQ BQQ"},     {"B", "B"},         {" B", "Q BBQ"},
        {" BBQB", "Q BBBBBQBBQ"}, {"aBbBQ", "aBbBBBQ"},
    };
    for (const auto& row : table)
        EXPECT_EQ(escape_copy(text(row.argument)), text(row.written)) << row.argument;
}

TEST(EscapeCopy, SplittingTheJoinedLineGivesBackEveryArgument)
{
    const std::vector<std::string> arguments = {
        "/usr/bin/prog",
        "",
        "a b",
        "\"",
        "\\",
        "\\\\",
        "\\\"",
        "a\\",
        "a \\",
        "a \\\\",
        "\"\"",
        " ",
        "\t",
        "x\"y z\"",
        "\\\\server\\share",
        "end\\",
        "line\r\nbreak",
        "\\\" \\\"",
        "'single'",
    };
    // Joined as the launch joins them: the quoted name, then each argument quoted and followed by a
    // space.
    std::string line = escape_copy(arguments.front()) + " ";
    for (std::size_t i = 1; i < arguments.size(); ++i)
        line += escape_copy(arguments[i]) + " ";
    EXPECT_EQ(split(line), arguments);
    // Each argument must also survive alone, with no blank after it to end it.
    for (const std::string& argument : arguments)
        EXPECT_EQ(split(escape_copy(argument)), std::vector<std::string>{argument}) << argument;
}

} // namespace
