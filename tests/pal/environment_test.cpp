/*
 * Covers standard handle lookup and the reading and writing of single environment variables. The
 * write tests are table driven and check results with getenv, independently of the layer's own
 * reader.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include "zrpal/windows.hpp"

namespace {

TEST(GetStdHandle, GivesTheThreeStandardDescriptorsAndRefusesOtherIdentifiers)
{
    EXPECT_EQ(GetStdHandle(STD_INPUT_HANDLE), zrpal::handle_from_fd(0));
    EXPECT_EQ(GetStdHandle(STD_OUTPUT_HANDLE), zrpal::handle_from_fd(1));
    EXPECT_EQ(GetStdHandle(STD_ERROR_HANDLE), zrpal::handle_from_fd(2));
    // Near misses: zero, a plain descriptor number, and the value just below STD_ERROR_HANDLE,
    // which is -12.
    for (DWORD other : {DWORD{0}, DWORD{2}, static_cast<DWORD>(-13)}) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(GetStdHandle(other), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
}

TEST(ReadEnvironment, GivesTheValueOrNullForUnsetAndNullNames)
{
    ::setenv("ZRPAL_TEST_VARIABLE", "value", 1);
    ASSERT_NE(zrpal::read_environment("ZRPAL_TEST_VARIABLE"), nullptr);
    EXPECT_STREQ(zrpal::read_environment("ZRPAL_TEST_VARIABLE"), "value");
    ::unsetenv("ZRPAL_TEST_VARIABLE");
    EXPECT_EQ(zrpal::read_environment("ZRPAL_TEST_VARIABLE"), nullptr);
    EXPECT_EQ(zrpal::read_environment(nullptr), nullptr);
}

TEST(PutenvS, SetsReplacesAndRemovesVariables)
{
    const char* const name = "ZRPAL_PUTENV_VARIABLE";
    ::unsetenv(name);
    struct Case {
        const char* value;
        const char* expected; // null: unset afterwards
    };
    // The order matters, because each row starts from the state the previous one left. For
    // example, the fourth row removes the "a=b,c" set by the third, and the last one sets the
    // variable again from unset.
    const Case cases[] = {
        {"", nullptr},      // removing an unset variable succeeds
        {"first", "first"}, // sets it
        {"a=b,c", "a=b,c"}, // replaces it; '=' is part of the value
        {"", nullptr},      // the empty value removes it
        {" ", " "},         // a blank is a value
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_putenv_s(name, c.value), 0) << c.value;
        const char* now = std::getenv(name);
        // An unset variable and one holding an empty text differ here: getenv must return null,
        // not "".
        if (c.expected == nullptr) {
            EXPECT_EQ(now, nullptr) << c.value;
        } else {
            EXPECT_STREQ(now, c.expected) << c.value;
        }
    }
    ::unsetenv(name);
}

TEST(PutenvS, RefusesNullAndMalformedNames)
{
    struct Case {
        const char* name;
        const char* value;
    };
    // An empty value normally means removal, but the name is checked all the same, so {"", ""} and
    // {"A=B", ""} are refused too.
    const Case cases[] = {
        {nullptr, "x"}, {"ZRPAL_PUTENV_VARIABLE", nullptr}, {"", "x"}, {"", ""}, {"A=B", "x"}, {"A=B", ""},
    };
    for (const Case& c : cases) {
        SetLastError(ERROR_SUCCESS);
        // The message replaces a null name with a text, since the first row has none to print.
        EXPECT_EQ(_putenv_s(c.name, c.value), EINVAL) << (c.name ? c.name : "(null)");
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    // If "A=B" had been split at its '=', a variable named A would now exist.
    EXPECT_EQ(std::getenv("A"), nullptr);
}

} // namespace
