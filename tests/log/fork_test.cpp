// Logging in children of fork(): records through inherited state never block, and a child that
// goes on living logs to the destination it sets. Each case runs in a child process, which forks
// its own children and waits for each of them for a bounded time.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/log/sources/record_ostream.hpp>

#include "fl/log/diagnostic_logger.hpp"
#include "fl/log/logging_settings.hpp"
#include "fl/log/windows/admin_impl.hpp"
#include "log_domains.hpp"
#include "sanitizers.hpp"

namespace {

namespace log = foundation::core::log;

// Runs `body` (which ends with exit) in a forked child.
pid_t start_child(const std::function<void()>& body)
{
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        body();
        std::_Exit(0);
    }
    return child;
}

// Waits at most 10 s for `child`: its exit status, or -1 when it did not end in time (it is then
// killed).
int wait_for_child(pid_t child)
{
    for (int waited = 0; waited < 10000; ++waited) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return -1;
}

int run_in_child(const std::function<void()>& body)
{
    return wait_for_child(start_child(body));
}

std::string temporary_log(const char* stem)
{
    const bool in_child = !GTEST_FLAG_GET(internal_run_death_test).empty();
    return (boost::filesystem::temp_directory_path() /
            (stem + std::to_string(in_child ? ::getppid() : ::getpid()) + ".log"))
        .string();
}

void configure_logging_to(const std::string& path)
{
    ::setenv("ZR_DIAGNOSTIC_SPEC", ".*=info", 1);
    ::setenv("ZR_DIAGNOSTIC_DEST", ("file='" + path + "'").c_str(), 1);
}

void log_info(log::diagnostic_logger& logger, const char* text)
{
    BOOST_LOG_SEV(logger, log::logging_event_types::info) << text;
}

// Child program: threads log without pause while the process forks children that log through the
// inherited logger and a new one, and flush. Reports how many children did not end.
void fork_while_threads_log(const std::string& path)
{
    configure_logging_to(path);
    static log::diagnostic_logger logger("busy");
    std::atomic<bool> done{false};
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&done, &started] {
            log_info(logger, "from a parent thread");
            ++started;
            while (!done.load())
                log_info(logger, "from a parent thread");
        });
    while (started.load() < 4)
        std::this_thread::yield();
    int stuck = 0;
    for (int i = 0; i < 100 && stuck == 0; ++i)
        stuck += run_in_child([] {
                     for (int r = 0; r < 20; ++r)
                         log_info(logger, "from the child");
                     // The sanitizers' allocators are not made consistent at fork: a parent thread
                     // inside one at the fork leaves it locked for the child, so under them the
                     // child allocates nothing (a new logger allocates).
                     if (!zrfl_test::under_any_sanitizer) {
                         log::diagnostic_logger fresh("fresh");
                         log_info(fresh, "from the child's own logger");
                     }
                     log::local::admin::get()->flush();
                     // A child of a process with other threads ends with _exit: exit() may block
                     // on the C library's own locks held by the parent's threads at the fork.
                     std::_Exit(0);
                 }) != 0;
    done.store(true);
    for (auto& thread : threads)
        thread.join();
    std::fprintf(stderr, "stuck=%d\n", stuck);
    std::exit(0);
}

TEST(ForkedChild, LoggingThroughInheritedStateReturnsAtOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string path = temporary_log("zrfl-fork-busy-");
    EXPECT_EXIT(fork_while_threads_log(path), ::testing::ExitedWithCode(0), "^stuck=0\n$");
    boost::filesystem::remove(path);
}

// Child program: the parent logs to one file; a forked child sets a destination of its own, logs
// and exits normally; another builds a test administrator and exits. Reports the children's
// statuses and whether the child's record reached its file and not the parent's.
void fork_a_daemon(const std::string& parent_path, const std::string& child_path)
{
    configure_logging_to(parent_path);
    static log::diagnostic_logger logger("daemon");
    log_info(logger, "from the parent");
    // Under the address sanitizer the parent's feeding thread is let go idle first: the sanitizer's
    // allocator is not made consistent at fork, so a parent thread inside it at the fork leaves it
    // locked for the child, whose new feeding thread then blocks on its first allocation; and the
    // leak checker of the child does not scan what that thread held.
    if (zrfl_test::under_address_sanitizer)
        log::local::admin::get()->flush();
    const int daemon = run_in_child([&child_path] {
        log_info(logger, "dropped: no destination yet");
        log::local::admin::get()->set_destination("file='" + child_path + "'");
        log_info(logger, "from the child");
        log::local::admin::get()->flush();
        std::exit(0);
    });
    const int tester = run_in_child([] {
        // Kept until the exit: in a child its deleter leaves it alone, as it leaves every sink.
        const auto admin = log::internal::windows::make_administrator_without_environment();
        std::exit(admin ? 0 : 3);
    });
    log::local::admin::get()->flush();
    const std::string parent_text = zrfl_test::read_file(parent_path);
    const std::string child_text  = zrfl_test::read_file(child_path);
    std::fprintf(stderr, "daemon=%d tester=%d child_file=%d parent_file=%d dropped=%d\n", daemon, tester,
                 child_text.find("daemon I from the child") != std::string::npos,
                 parent_text.find("from the parent") != std::string::npos &&
                     parent_text.find("from the child") == std::string::npos,
                 (parent_text + child_text).find("dropped") != std::string::npos);
    std::_Exit(0); // the children are what is checked
}

TEST(ForkedChild, ADaemonLogsToTheDestinationItSets)
{
    if (zrfl_test::under_thread_sanitizer)
        GTEST_SKIP() << "the thread sanitizer refuses new threads in a child of a process with threads";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string parent_path = temporary_log("zrfl-fork-parent-");
    const std::string child_path  = temporary_log("zrfl-fork-child-");
    EXPECT_EXIT(
        fork_a_daemon(parent_path, child_path), ::testing::ExitedWithCode(0),
        "daemon=0 tester=0 child_file=1 parent_file=1 dropped=0\n$"); // sanitizers may say more before
    boost::filesystem::remove(parent_path);
    boost::filesystem::remove(child_path);
}

// Child program: processes that fork daemons one after the other while their feeding thread takes
// its first record, the first open of a log file in the process. Each daemon sets a destination,
// logs, flushes and ends with 0 when its record reached its file. Reports how many daemons failed.
void fork_daemons_during_the_first_write(const std::string& stem)
{
    ::setenv("ZR_DIAGNOSTIC_SPEC", ".*=info", 1);
    ::unsetenv("ZR_DIAGNOSTIC_DEST"); // this process opens no log file: each child's first open is its own
    log::internal::set_exit_wait_time(std::chrono::milliseconds(200));
    constexpr int processes = 4;
    constexpr int daemons   = 40;
    const auto path         = [&stem](int process, int daemon) {
        return stem + "-" + std::to_string(process) + "-" + std::to_string(daemon) + ".log";
    };
    int failed = 0;
    for (int p = 0; p < processes; ++p) {
        failed += run_in_child([&path, p] {
            log::local::admin::get()->set_destination("file='" + path(p, daemons) + "'");
            std::vector<pid_t> children;
            for (int d = 0; d < daemons; ++d)
                children.push_back(start_child([&path, p, d] {
                    log::local::admin::get()->set_destination("file='" + path(p, d) + "'");
                    log::diagnostic_logger logger("daemon");
                    log_info(logger, "from the daemon");
                    log::local::admin::get()->flush();
                    std::_Exit(zrfl_test::read_file(path(p, d)).find("from the daemon") == std::string::npos);
                }));
            int failed_here = 0;
            for (const pid_t child : children)
                failed_here += wait_for_child(child) != 0;
            std::_Exit(failed_here);
        });
        for (int d = 0; d <= daemons; ++d)
            boost::filesystem::remove(path(p, d));
    }
    std::fprintf(stderr, "failed=%d\n", failed);
    std::_Exit(0);
}

TEST(ForkedChild, ADaemonForkedDuringTheFirstWriteLogs)
{
    if (zrfl_test::under_any_sanitizer)
        GTEST_SKIP() << "the sanitizers' runtimes are not made consistent at fork while other threads run";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string stem = temporary_log("zrfl-fork-first-");
    stem.resize(stem.size() - 4); // without ".log"
    EXPECT_EXIT(fork_daemons_during_the_first_write(stem), ::testing::ExitedWithCode(0), "^failed=0\n$");
}

} // namespace
