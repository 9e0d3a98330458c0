#include <gtest/gtest.h>

#include <cstdlib>

#include "zrpal/windows.hpp"

namespace {

TEST(GetStdHandle, GivesTheThreeStandardDescriptorsAndRefusesOtherIdentifiers)
{
    EXPECT_EQ(GetStdHandle(STD_INPUT_HANDLE), zrpal::handle_from_fd(0));
    EXPECT_EQ(GetStdHandle(STD_OUTPUT_HANDLE), zrpal::handle_from_fd(1));
    EXPECT_EQ(GetStdHandle(STD_ERROR_HANDLE), zrpal::handle_from_fd(2));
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

} // namespace
