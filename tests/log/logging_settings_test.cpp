/*
 * Checks how numeric settings are parsed and how they reach the logger from environment variables.
 * The parser is called directly on a table of texts. The environment route runs in a child
 * process, which sets the variables, gets the administrator and prints the values in force to
 * standard error, where the parent matches them.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>

#include "fl/log/admin.hpp"
#include "fl/log/logging_settings.hpp"

namespace {

namespace log = foundation::core::log;

TEST(LoggingSettings, ReadsOnlyUnsignedDecimalNumbers)
{
    const struct {
        const char* text;
        bool accepted;
        std::uint64_t value;
    } cases[] = {
        {"0", true, 0},
        {"5000", true, 5000},
        {"+7", true, 7},
        {"18446744073709551615", true, 18446744073709551615u},
        {"18446744073709551616", false, 0},
        {"-1", false, 0},
        {"-0", false, 0},
        {"", false, 0},
        {"+", false, 0},
        {" 5", false, 0},
        {"5 ", false, 0},
        {"0x10", false, 0},
        {"1e3", false, 0},
    };
    for (const auto& c : cases) {
        // No accepted case yields 99, so finding it afterwards shows that a rejected text left the
        // caller's value alone.
        std::uint64_t value = 99;
        EXPECT_EQ(log::internal::parse_unsigned_setting(c.text, value), c.accepted) << '"' << c.text << '"';
        EXPECT_EQ(value, c.accepted ? c.value : 99u) << '"' << c.text << '"';
    }
}

// Child program: the process's administrator configured with the two settings given; reports them.
void configure_settings(const char* wait, const char* limit)
{
    ::setenv("ZR_DIAGNOSTIC_EXIT_WAIT_MS", wait, 1);
    ::setenv("ZR_DIAGNOSTIC_QUEUE_LIMIT", limit, 1);
    ::unsetenv("ZR_DIAGNOSTIC_SPEC");
    // The variables must be set before the administrator is first asked for; status 3 cannot pass
    // for the expected 0.
    if (!log::local::admin::get())
        std::_Exit(3);
    std::fprintf(stderr, "wait=%lld limit=%llu\n",
                 static_cast<long long>(log::internal::exit_wait_time().count()),
                 static_cast<unsigned long long>(log::internal::queue_limit_bytes()));
    std::exit(0);
}

TEST(LoggingSettings, ComeFromTheEnvironmentAndAMalformedValueKeepsTheDefault)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(configure_settings("250", "+1024"), ::testing::ExitedWithCode(0), "^wait=250 limit=1024\n$");
    // The sign spoils the first value and the suffix the second, so both defaults show: 5000 ms
    // and 64 * 1024 * 1024 = 67108864 bytes.
    EXPECT_EXIT(
        configure_settings("-1", "64k"), ::testing::ExitedWithCode(0),
        "^foundation::core::log: ZR_DIAGNOSTIC_EXIT_WAIT_MS is not an unsigned number; the default is kept\n"
        "foundation::core::log: ZR_DIAGNOSTIC_QUEUE_LIMIT is not an unsigned number; the default is kept\n"
        "wait=5000 limit=67108864\n$");
}

} // namespace
