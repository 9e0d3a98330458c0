// Start-up from the environment and the end of the process, each in a child process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/log/sources/record_ostream.hpp>

#include "fl/log/diagnostic_logger.hpp"
#include "fl/log/local_admin_core_impl_base.hpp"
#include "log_domains.hpp"
#include "sanitizers.hpp"

namespace {

namespace log = foundation::core::log;

// Child program: the process's administrator configured from the given variables (null: unset);
// it checks a new logger's word, reports the ring capacity after the administrator's messages,
// and exits normally.
void start_with(const char* specification, const char* destination, const char* capacity)
{
    // Null removes the variable, so a setting from the shell that runs the tests cannot leak into
    // the child.
    const auto set = [](const char* name, const char* value) {
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    };
    set("ZR_DIAGNOSTIC_SPEC", specification);
    set("ZR_DIAGNOSTIC_DEST", destination);
    set("ZR_DIAGNOSTIC_RING_CAPACITY", capacity);
    // The logger is made before the administrator is asked for, and its word is read only at the
    // end, so the number printed is the one that configuration left in it.
    log::diagnostic_logger logger("any::channel");
    const auto admin = log::local::admin::get();
    // No test expects code 3, so a missing administrator fails the test instead of crashing on the
    // null pointer.
    if (!admin)
        std::_Exit(3);
    // The console sink writes from a thread of its own; without the flush, the word line could
    // appear before the administrator's messages.
    admin->flush();
    std::fprintf(stderr, "word=%u capacity=%llu\n", static_cast<unsigned>(logger.enable_mask().load()),
                 static_cast<unsigned long long>(admin->get_ring_buffer_capacity()));
    std::exit(0);
}

// The pattern covers an eight-digit number, a date like 2026-Dec-31, a time of 15 characters like
// 23:59:59.999999, one more word, then channel and severity.
const char line[] = "[0-9]{8} [0-9]{4}-[A-Z][a-z]{2}-[0-9]{2} [0-9:.]{15} [^ ]+ fl::log I ";

TEST(Startup, ConfiguresTheDefaultDomainFromTheEnvironment)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string l = line;
    // The patterns are anchored at both ends, so an additional line on standard error fails the
    // test just as a missing one does.
    EXPECT_EXIT(start_with(".*=all", "stderr", nullptr), ::testing::ExitedWithCode(0),
                "^" + l + "Now logging to console stream\n" + l + "Diagnostic logging destination: stderr\n" +
                    l + "Diagnostic logging enabled & configured\nword=2047 capacity=1000\n$");
    EXPECT_EXIT(start_with(nullptr, "stderr", "5"), ::testing::ExitedWithCode(0), "^word=0 capacity=1000\n$")
        << "without a specification nothing else is read";
    EXPECT_EXIT(start_with("x=inf", "stderr", nullptr), ::testing::ExitedWithCode(0),
                "^foundation::core::log: ZR_DIAGNOSTIC_SPEC is ignored: Error parsing specification\nword=0 "
                "capacity=1000\n$")
        << "a specification that does not parse is reported and ends configuration";
    EXPECT_EXIT(start_with(".*=info", "Stdout", nullptr), ::testing::ExitedWithCode(0),
                "^foundation::core::log: ZR_DIAGNOSTIC_DEST is ignored: Error parsing destination "
                "specification\nword=8 capacity=1000\n$")
        << "a destination that does not parse is reported and the rest is configured";
}

TEST(Startup, ReadsTheRingCapacityAsAnUnsignedNumberAndBoundsIt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string done = std::string(line) + "Diagnostic logging enabled & configured";
    // A malformed value: one line on standard error, the default capacity, configuration goes on.
    // The console sink's feeding thread may write the destination's first record before it.
    const std::string refused =
        "^(.*\n)?foundation::core::log: ZR_DIAGNOSTIC_RING_CAPACITY is not an unsigned number; "
        "the default is kept\n.*" +
        done + "\nword=8 capacity=1000\n$";
    // The largest 64-bit number parses and is then bounded to 1048576, while one more no longer
    // fits and leaves the default of 1000. A plus sign is accepted, but a leading space or a minus
    // is not, even in "-0"; strtoull alone would take all of these.
    const struct {
        const char* value;
        std::string tail;
    } cases[] = {
        {"5", done + "\nword=8 capacity=5\n$"},
        {"+5", done + "\nword=8 capacity=5\n$"},
        {"0", done + "\nword=8 capacity=0\n$"},
        {"18446744073709551615", done + " \\(ring buffer capacity 18446744073709551615 bounded to "
                                        "1048576\\)\nword=8 capacity=1048576\n$"},
        {"12a", refused},
        {" 5", refused},
        {"-1", refused},
        {"-0", refused},
        {"18446744073709551616", refused},
        {"", refused},
    };
    for (const auto& c : cases)
        EXPECT_EXIT(start_with(".*=info", "stderr", c.value), ::testing::ExitedWithCode(0), c.tail)
            << c.value;
}

// Child program: configured with a ring of 3 records, it logs R1 to R5 and writes the ring's text
// dump to standard error.
void start_with_a_ring_and_dump_it()
{
    ::setenv("ZR_DIAGNOSTIC_SPEC", ".*=info", 1);
    ::unsetenv("ZR_DIAGNOSTIC_DEST");
    ::setenv("ZR_DIAGNOSTIC_RING_CAPACITY", "3", 1);
    // The variables are set before this call because the administrator takes its configuration
    // from them.
    const auto admin = log::local::admin::get();
    if (!admin)
        std::_Exit(3);
    // Five records go through a ring of three, so R4 pushes out R1 and R5 pushes out R2. That
    // leaves R3 to R5 for the dump.
    for (int i = 1; i <= 5; ++i)
        zrfl_test::log_to_domain("fl::log::diagnostic", "R" + std::to_string(i));
    std::ostringstream text;
    admin->dump_ring_buffer(text);
    std::fprintf(stderr, "%s", text.str().c_str());
    std::exit(0);
}

TEST(Startup, TheRingCapacityFromTheEnvironmentEnablesTheRing)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string record = "[0-9]{8} [0-9]{4}-[A-Z][a-z]{2}-[0-9]{2} [0-9:.]{15} [^ ]+ test I R";
    EXPECT_EXIT(start_with_a_ring_and_dump_it(), ::testing::ExitedWithCode(0),
                "^" + record + "3\n" + record + "4\n" + record + "5\n$");
}

// Child program: `threads` threads log `records` records each through the file destination, then
// the process exits normally, which flushes and stops the sink.
void log_from_threads_and_exit(const std::string& path, int threads, int records)
{
    ::setenv("ZR_DIAGNOSTIC_SPEC", "stress=info", 1);
    ::setenv("ZR_DIAGNOSTIC_DEST", ("file='" + path + "'").c_str(), 1);
    // Being static, the logger is reachable from the workers without a capture and lasts until the
    // process exits.
    static log::diagnostic_logger logger("stress");
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([t, records] {
            // The pair of thread and record number is unique in the whole run, which lets the
            // parent spot a lost or repeated line.
            for (int i = 0; i < records; ++i)
                if (is_enabled(logger, log::logging_event_types::info))
                    BOOST_LOG_SEV(logger, log::logging_event_types::info) << "r " << t << ' ' << i;
        });
    // The joins ensure that each record has been handed over before exit begins to flush and stop
    // the sink.
    for (auto& worker : workers)
        worker.join();
    std::exit(0);
}

TEST(Startup, EveryRecordOfManyThreadsIsInTheFileExactlyOnceAfterANormalExit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int threads = 8;
    // Sanitizers slow the run down, so 80000 records in all are logged under them instead of
    // 800000.
    const int records = zrfl_test::under_any_sanitizer ? 10000 : 100000;
    // The child re-runs this test from the start: it names the file after its parent.
    const bool in_child    = !GTEST_FLAG_GET(internal_run_death_test).empty();
    const std::string path = (boost::filesystem::temp_directory_path() /
                              ("zrfl-stress-" + std::to_string(in_child ? ::getppid() : ::getpid()) + ".log"))
                                 .string();
    EXPECT_EXIT(log_from_threads_and_exit(path, threads, records), ::testing::ExitedWithCode(0), "^$");

    // Only the parent reads the file, after the child has ended, so what it sees is what the
    // normal exit left there.
    std::istringstream text(zrfl_test::read_file(path));
    std::vector<std::vector<int>> seen(threads, std::vector<int>(static_cast<std::size_t>(records), 0));
    std::string entry;
    long total = 0, duplicates = 0, others = 0;
    while (std::getline(text, entry)) {
        // The text searched for is 12 characters long, so the thread number starts at at + 12.
        const auto at = entry.find(" stress I r ");
        if (at == std::string::npos) {
            ++others;
            continue;
        }
        int t = -1, i = -1;
        // The range check must come before seen is indexed, as a garbled line could yield any
        // number.
        if (std::sscanf(entry.c_str() + at + 12, "%d %d", &t, &i) != 2 || t < 0 || t >= threads || i < 0 ||
            i >= records) {
            ADD_FAILURE() << "bad line: " << entry;
            continue;
        }
        // The old count is compared: the first sighting adds 0 and each further one adds 1.
        duplicates += seen[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)]++ > 0;
        ++total;
    }
    // There are exactly threads * records possible pairs, so a matching total without duplicates
    // means that none is missing.
    EXPECT_EQ(total, long{threads} * records);
    EXPECT_EQ(duplicates, 0);
    boost::filesystem::remove(path);
    EXPECT_EQ(others, 3) << "the file holds the administrator's three messages besides";
}

} // namespace
