// The memory manager when memory runs out: a construction that fails part-way is tried again with
// the same options and the same fallback handler, and a thread's own handler ends the process with
// "Out of memory" while every allocation fails. Each case runs in a child of its own.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <sstream>
#include <string>
#include <thread>

#include "child_process.hpp"
#include "failing_heap.hpp"
#include "fl/mem/manager.hpp"
#include "fl/mem/manager_impl.hpp"

namespace {

namespace mem    = foundation::core::mem;
namespace detail = foundation::core::mem::detail;
using feature    = mem::manager::feature;

constexpr const char* child_switch = "ZRFL_MANAGER_CHILD";

bool in_child()
{
    return std::getenv(child_switch) != nullptr;
}

char* volatile kept = nullptr; // keeps the allocations from being elided

const char* handler_name(std::new_handler handler)
{
    if (handler == nullptr)
        return "none";
    if (handler == &detail::manager_new_handler)
        return "manager";
    if (handler == &detail::throw_bad_alloc_handler)
        return "throw_bad_alloc";
    return "other";
}

// Child entry: builds the manager with the n-th allocation of the construction failing, for n = 0, 1,
// ... until one succeeds; then reports what it was built from, and fails an allocation.
TEST(ManagerOomChild, Retry)
{
    if (!in_child())
        GTEST_SKIP() << "run by the tests below";
    int failures = 0;
    for (int n = 0;; ++n) {
        zrfl_test::fail_nth_new_on_this_thread(n);
        try {
            mem::manager::get_feature(feature::pooling);
            zrfl_test::fail_nth_new_on_this_thread(-1);
            break;
        } catch (const std::bad_alloc&) {
            ++failures;
        }
        zrfl_test::fail_nth_new_on_this_thread(-1);
    }
    std::ostringstream out;
    mem::manager::write_startup_log(out);
    out << "features=";
    for (enum feature::type t : mem::manager::get_feature_types())
        out << (mem::manager::get_feature(t) ? '1' : '0');
    out << "\nvariable=" << (std::getenv("VELDAR_MEM_MGR") == nullptr ? "removed" : "present")
        << "\nhandler=" << handler_name(std::get_new_handler())
        << "\nfallback=" << handler_name(detail::fallback_new_handler()) << "\n";
    std::fprintf(stderr, "retries=%d\n%s", failures, out.str().c_str());
    std::fflush(stderr);
    zrfl_test::fail_nth_new_on_this_thread(0);
    try {
        kept = new char;
        std::fputs("failed new=returned\n", stderr);
    } catch (const std::bad_alloc&) {
        std::fputs("failed new=bad_alloc\n", stderr);
    }
    std::_Exit(0);
}

TEST(ManagerOom, ARetryAfterAFailedConstructionKeepsTheOptionsAndTheFallbackHandler)
{
    struct Case {
        const char* options;
        const char* report_and_features;
        const char* fallback;
    };
    const Case cases[] = {
        {"off,leak_sanitizer",
         "MEMORY MANAGEMENT: using options 'off,leak_sanitizer'\n"
         "MEMORY MANAGEMENT: pooling is DISABLED\n"
         "MEMORY MANAGEMENT: leak_sanitizer is ENABLED\n"
         "features=000000001\n",
         "none"},
        {"off,newhandler",
         "MEMORY MANAGEMENT: using options 'off,newhandler'\n"
         "MEMORY MANAGEMENT: new_handler is ENABLED\n"
         "MEMORY MANAGEMENT: pooling is DISABLED\n"
         "features=000001000\n",
         "throw_bad_alloc"},
    };
    for (const Case& c : cases) {
        const zrfl_test::child_result r = zrfl_test::run_child(
            "ManagerOomChild.Retry",
            {std::string(child_switch) + "=1", std::string("VELDAR_MEM_MGR=") + c.options},
            std::chrono::seconds(20));
        ASSERT_TRUE(r.exited) << c.options << ": signal " << r.signal << "\n" << r.err;
        const std::string::size_type first_line = r.err.find('\n');
        ASSERT_NE(first_line, std::string::npos) << r.err;
        EXPECT_NE(r.err.substr(0, first_line), "retries=0") << "no construction failed";
        EXPECT_EQ(r.err.substr(first_line + 1), std::string(c.report_and_features) +
                                                    "variable=removed\nhandler=manager\nfallback=" +
                                                    c.fallback + "\nfailed new=bad_alloc\n")
            << c.options;
    }
}

// Child entry: a thread with its own handler (the main thread, or with ZRFL_OOM_THREAD a new one)
// allocates while every allocation fails, before any stack was ever listed in the process.
TEST(ManagerOomChild, OutOfMemory)
{
    if (!in_child())
        GTEST_SKIP() << "run by the tests below";
    mem::manager& m = detail::manager_instance();
    const auto run  = [&m] {
        m.set_thread_new_handler(true);
        zrfl_test::fail_every_allocation();
        kept = new char;
    };
    if (std::getenv("ZRFL_OOM_THREAD") != nullptr)
        std::thread(run).join();
    else
        run();
    std::fputs("survived\n", stderr);
    std::_Exit(3);
}

TEST(ManagerOom, AThreadsOwnHandlerEndsTheProcessWithOutOfMemoryWhileEveryAllocationFails)
{
    for (const char* thread : {"ZRFL_OOM_MAIN=1", "ZRFL_OOM_THREAD=1"}) {
        const zrfl_test::child_result r =
            zrfl_test::run_child("ManagerOomChild.OutOfMemory",
                                 {std::string(child_switch) + "=1", "ZR_DISABLE_TERMINATE_DIALOG=1", thread});
        EXPECT_FALSE(r.timed_out) << thread;
        EXPECT_FALSE(r.exited) << thread << ": exit code " << r.exit_code << "\n" << r.err;
        EXPECT_EQ(r.signal, SIGABRT) << thread << "\n" << r.err;
        // The whole report: the message, the thread's registers and its stack, then the assertion.
        EXPECT_NE(r.err.find("Assertion:\nOut of memory\n"), std::string::npos) << thread << "\n" << r.err;
        EXPECT_NE(r.err.find("Stack Trace"), std::string::npos) << thread << "\n" << r.err;
        EXPECT_NE(r.err.find("Assertion failed: Out of memory"), std::string::npos) << thread << "\n"
                                                                                    << r.err;
    }
}

} // namespace
