#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "zrpal/windows.hpp"

namespace {

TEST(SetErrorMode, KeepsAndReportsTheMode)
{
    struct row {
        int mode;
        int result;
        int after;
    };
    const int start = _set_error_mode(_REPORT_ERRMODE);
    ASSERT_EQ(start, _OUT_TO_DEFAULT);
    const row rows[] = {
        {_OUT_TO_STDERR, _OUT_TO_DEFAULT, _OUT_TO_STDERR},
        {_REPORT_ERRMODE, _OUT_TO_STDERR, _OUT_TO_STDERR},
        {_OUT_TO_MSGBOX, _OUT_TO_STDERR, _OUT_TO_MSGBOX},
        {4, -1, _OUT_TO_MSGBOX},
        {-1, -1, _OUT_TO_MSGBOX},
        {_OUT_TO_DEFAULT, _OUT_TO_MSGBOX, _OUT_TO_DEFAULT},
    };
    for (const row& x : rows) {
        SCOPED_TRACE(x.mode);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(_set_error_mode(x.mode), x.result);
        EXPECT_EQ(GetLastError(), x.result == -1 ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS);
        EXPECT_EQ(_set_error_mode(_REPORT_ERRMODE), x.after);
    }
}

TEST(SetAbortBehavior, ChangesOnlyTheMaskedFlags)
{
    struct row {
        unsigned int flags;
        unsigned int mask;
        unsigned int previous;
    };
    const unsigned int both = _WRITE_ABORT_MSG | _CALL_REPORTFAULT;
    const row rows[]        = {
               {0, _CALL_REPORTFAULT, both},
               {0, 0, _WRITE_ABORT_MSG},
               {both, _CALL_REPORTFAULT, _WRITE_ABORT_MSG},
               {0, both, both},
               {both, both, 0},
               {0, 0, both},
    };
    for (const row& x : rows) {
        SCOPED_TRACE(&x - rows);
        EXPECT_EQ(_set_abort_behavior(x.flags, x.mask), x.previous);
    }
}

void assert_in_child(const WCHAR* message, const WCHAR* file, unsigned int line)
{
    _wassert(message, file, line);
}

TEST(Wassert, WritesTheReportAndAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(assert_in_child(u"x > 0", u"src/f.cpp", 12), ::testing::KilledBySignal(SIGABRT),
                ::testing::Eq("Assertion failed: x > 0, file src/f.cpp, line 12\n"));
    EXPECT_EXIT(
        assert_in_child(u"caf\u00e9\n\nFunction: g", u"d\u00e9j\u00e0", 0),
        ::testing::KilledBySignal(SIGABRT),
        ::testing::Eq("Assertion failed: caf\xc3\xa9\n\nFunction: g, file d\xc3\xa9j\xc3\xa0, line 0\n"));
    EXPECT_EXIT(assert_in_child(nullptr, u"a\xd800", 4294967295u), ::testing::KilledBySignal(SIGABRT),
                ::testing::Eq("Assertion failed: , file , line 4294967295\n"));
    const std::u16string overlong(5000, u'm');
    EXPECT_EXIT(assert_in_child(overlong.c_str(), u"f", 1), ::testing::KilledBySignal(SIGABRT),
                ::testing::Eq("Assertion failed: " + std::string(4095, 'm') + ", file f, line 1\n"));
}

} // namespace
