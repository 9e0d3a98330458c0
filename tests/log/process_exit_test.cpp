// Logging while the process ends: from static destructors and from threads that outlive main.
// Each case runs in a child process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <boost/filesystem.hpp>
#include <boost/log/sources/record_ostream.hpp>

#include "fl/log/admin.hpp"
#include "fl/log/diagnostic_logger.hpp"

namespace {

namespace log = foundation::core::log;

void log_once(const char* channel, const char* text)
{
    log::diagnostic_logger logger(channel);
    BOOST_LOG_SEV(logger, log::logging_event_types::info) << text;
}

// Logs from its destructor, which runs after the library's own static objects are gone when it
// was built before the library's first use.
struct logs_when_destroyed {
    ~logs_when_destroyed() { log_once("late", "from a static destructor"); }
};

// Child program: a static object that logs when destroyed, a thread that logs until the process
// is gone, then exit with status 7. Standard output goes to standard error, so that a record that
// reaches either shows in the child's output.
void log_while_exiting(const char* specification, const char* destination)
{
    std::fflush(stdout);
    ::dup2(2, 1);
    if (specification)
        ::setenv("ZR_DIAGNOSTIC_SPEC", specification, 1);
    else
        ::unsetenv("ZR_DIAGNOSTIC_SPEC");
    if (destination)
        ::setenv("ZR_DIAGNOSTIC_DEST", destination, 1);
    else
        ::unsetenv("ZR_DIAGNOSTIC_DEST");
    static logs_when_destroyed late;
    log_once("main", "from main");
    std::thread([] {
        for (;;)
            log_once("thread", "from a thread");
    }).detach();
    std::exit(7);
}

TEST(ProcessExit, RecordsAfterTheShutDownGoNowhereAndTheExitStatusStays)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const bool in_child    = !GTEST_FLAG_GET(internal_run_death_test).empty();
    const std::string file = (boost::filesystem::temp_directory_path() /
                              ("zrfl-exit-" + std::to_string(in_child ? ::getppid() : ::getpid()) + ".log"))
                                 .string();
    const std::string to_file = "file='" + file + "'";
    const struct {
        const char* specification;
        const char* destination;
    } cases[] = {
        {nullptr, nullptr},           // never configured
        {"late=info", nullptr},       // configured without a sink
        {".*=info", to_file.c_str()}, // a file sink, shut down at exit
    };
    for (const auto& c : cases)
        EXPECT_EXIT(log_while_exiting(c.specification, c.destination), ::testing::ExitedWithCode(7), "^$")
            << (c.specification ? c.specification : "unset");
    boost::filesystem::remove(file);
}

// Child program: standard output is a pipe that nobody reads, the default domain logs to it,
// and the feeding thread blocks once the pipe is full; flush() and the exit must still end.
void exit_behind_a_console_nobody_reads()
{
    ::alarm(60); // a hang ends the child instead of the test run
    int ends[2];
    if (::pipe(ends) != 0)
        std::_Exit(3);
    ::dup2(ends[1], 1);
    ::setenv("ZR_DIAGNOSTIC_SPEC", ".*=info", 1);
    ::setenv("ZR_DIAGNOSTIC_DEST", "stdout", 1);
    ::setenv("ZR_DIAGNOSTIC_EXIT_WAIT_MS", "200", 1);
    log::diagnostic_logger logger("blocked");
    const std::string text(200, 'x');
    for (int i = 0; i < 2000; ++i)
        BOOST_LOG_SEV(logger, log::logging_event_types::info) << text;
    log::local::admin::get()->flush();
    std::fputs("flushed\n", stderr);
    std::exit(5);
}

TEST(ProcessExit, EndsBehindABlockedSinkAndCountsWhatWasNotWritten)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        exit_behind_a_console_nobody_reads(), ::testing::ExitedWithCode(5),
        "^flushed\nfoundation::core::log: [0-9]+ records were not written: a sink's feeding thread did "
        "not take them within 200 ms\n$");
}

} // namespace
