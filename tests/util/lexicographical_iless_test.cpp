#include <gtest/gtest.h>

#include <locale>
#include <map>
#include <string>

#include "../support/cold_calls.hpp"
#include "fl/util/lexicographical_iless.hpp"

namespace {

using foundation::core::util::lexicographical_iless;

TEST(LexicographicalIless, OrdersByAsciiUpperCaseAsSignedCharacters)
{
    // Each row is equivalent to the ones in its group and sorts before every later group.
    const std::vector<std::vector<std::string>> ascending = {
        {""},     {"\x80"}, // negative as signed characters: before every ASCII character
        {"\xff"}, {"1"},      {"A", "a"}, {"ab", "AB", "aB"},
        {"abc"},  {"b", "B"}, {"Z", "z"}, {"["}, // after 'Z' as written, and after 'z' folded
        {"_"},    {"{"},      {"\x7f"},
    };
    const lexicographical_iless less;
    for (std::size_t i = 0; i < ascending.size(); ++i)
        for (std::size_t j = 0; j < ascending.size(); ++j)
            for (const std::string& left : ascending[i])
                for (const std::string& right : ascending[j]) {
                    SCOPED_TRACE("\"" + left + "\" against \"" + right + "\"");
                    EXPECT_EQ(less(left, right), i < j);
                }
}

// A locale whose upper case of every letter is one and the same character.
class flattening_ctype : public std::ctype<char> {
protected:
    char do_toupper(char) const override { return 'X'; }
    const char* do_toupper(char* low, const char* high) const override
    {
        for (; low != high; ++low)
            *low = 'X';
        return high;
    }
};

TEST(LexicographicalIless, KeepsItsOrderWhenTheGlobalLocaleChanges)
{
    std::map<std::string, int, lexicographical_iless> names = {{"PATH", 1}, {"HOME", 2}, {"path", 3}};
    ASSERT_EQ(names.size(), 2u);
    const std::locale previous =
        std::locale::global(std::locale(std::locale::classic(), new flattening_ctype));
    const bool path_before_home = lexicographical_iless()("PATH", "HOME");
    const bool home_before_path = lexicographical_iless()("HOME", "PATH");
    const bool found            = names.count("Path") == 1 && names.count("home") == 1;
    std::locale::global(previous);
    EXPECT_FALSE(path_before_home);
    EXPECT_TRUE(home_before_path);
    EXPECT_TRUE(found);
}

// Longer than any text kept inside a std::string, made before the counting starts.
const std::string upper_name = "SOME_LONGER_VARIABLE_NAME";
const std::string lower_name = "some_longer_variable_name_2";

void compare_a_few()
{
    const lexicographical_iless less;
    if (!less(upper_name, lower_name) || less(lower_name, upper_name) || less(lower_name, lower_name))
        std::abort();
}

TEST(LexicographicalIlessColdCase, NeverAllocatesOnANewThread)
{
    EXPECT_EQ(zrfl_test::allocations_on_a_new_thread(compare_a_few), 0);
}

TEST(LexicographicalIlessColdCase, NeverAllocatesFirstInTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(zrfl_test::exit_with_allocations_of(compare_a_few), ::testing::ExitedWithCode(0),
                "allocations=0");
}

} // namespace
