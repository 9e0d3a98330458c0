/*
 * Checks how copy_environment turns a null-terminated array of NAME=value entries into a map.
 */
#include <gtest/gtest.h>

#include "fl/process/context_environment.hpp"

namespace {

using environment_type = foundation::core::process::context::environment_type;
using foundation::core::process::detail::copy_environment;

TEST(ContextEnvironment, SplitsAtTheFirstEqualsAndKeepsTheFirstOfEachName)
{
    // The first equals sign splits, even at position 0: =C:=C:\x has an empty name and the value
    // C:=C:\x. The later =D: entry and == share that empty name and are dropped. NOVALUE keeps its
    // empty value although NOVALUE=x follows.
    const char* const entries[] = {
        "PATH=/bin",  "Path=/other", "A=b=c=d",   "NOVALUE", "=C:=C:\\x", "=D:=D:\\y",
        "PATH=/late", "EMPTY=",      "NOVALUE=x", "==",      nullptr,
    };
    environment_type environment;
    copy_environment(entries, environment);
    const environment_type expected = {
        {"PATH", "/bin"}, {"Path", "/other"}, {"A", "b=c=d"},
        {"NOVALUE", ""},  {"", "C:=C:\\x"},   {"EMPTY", ""},
    };
    EXPECT_EQ(environment, expected);

    environment_type untouched = {{"KEPT", "1"}};
    copy_environment(nullptr, untouched);
    EXPECT_EQ(untouched, (environment_type{{"KEPT", "1"}}));
}

} // namespace
