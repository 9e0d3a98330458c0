// The memory manager built again after a construction that ran out of memory part-way: the same
// options, the same fallback handler and the one observer administrator of the process. Each case
// runs in a child of its own; this program's operator new fails on request, its malloc stays the
// C library's or the memory-event library's.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "failing_heap.hpp"
#include "fl/mem/manager.hpp"
#include "fl/mem/manager_impl.hpp"
#include "fl/mem/mobserver_admin.hpp"
#include "sanitizers.hpp"

namespace {

namespace mem    = foundation::core::mem;
namespace detail = foundation::core::mem::detail;
using feature    = mem::manager::feature;

using zrfl_test::in_child;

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
// ... until one succeeds, writing a line for each failed attempt (and whether an observer
// administrator is published after it); then reports what it was built from, and fails an
// allocation.
TEST(ManagerRetryChild, Retry)
{
    if (!in_child())
        GTEST_SKIP() << "run by the tests below";
    for (int n = 0;; ++n) {
        zrfl_test::fail_nth_new_on_this_thread(n);
        try {
            mem::manager::get_feature(feature::pooling);
            zrfl_test::fail_nth_new_on_this_thread(-1);
            break;
        } catch (const std::bad_alloc&) {
            zrfl_test::fail_nth_new_on_this_thread(-1);
            std::fprintf(stderr, "failed published=%d\n",
                         detail::published_observer_admin() != nullptr ? 1 : 0);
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
    std::fputs(out.str().c_str(), stderr);
    std::fflush(stderr);
    zrfl_test::fail_nth_new_on_this_thread(0);
    try {
        zrfl_test::kept_block = new char;
        std::fputs("failed new=returned\n", stderr);
    } catch (const std::bad_alloc&) {
        std::fputs("failed new=bad_alloc\n", stderr);
    }
    std::_Exit(0);
}

// What the child wrote, apart from the lines of its failed attempts and the memory-event library's
// entry-point lines, which are counted.
struct retry_output {
    std::string rest;
    int failures                            = 0;
    int failures_published                  = 0; // attempts after which an administrator was published
    int initialisations                     = 0; // of the memory-event library, by an administrator
    int initialisations_after_a_publication = 0;
};

retry_output read_retry_output(const std::string& err)
{
    retry_output out;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("failed published=", 0) == 0) {
            ++out.failures;
            out.failures_published += line.back() == '1' ? 1 : 0;
        } else if (line == "Succeeded init TEV") {
            ++out.initialisations;
            out.initialisations_after_a_publication += out.failures_published != 0 ? 1 : 0;
        } else if (line.rfind("Symbol '", 0) != 0) {
            out.rest += line + "\n";
        }
    }
    return out;
}

TEST(ManagerRetry, ARetryAfterAFailedConstructionKeepsTheOptionsTheFallbackHandlerAndTheAdministrator)
{
    struct Case {
        const char* options;
        bool with_library;
        const char* report_and_features;
        const char* fallback;
    };
    const Case cases[] = {
        {"off,leak_sanitizer", false,
         "MEMORY MANAGEMENT: using options 'off,leak_sanitizer'\n"
         "MEMORY MANAGEMENT: pooling is DISABLED\n"
         "MEMORY MANAGEMENT: leak_sanitizer is ENABLED\n"
         "features=000000001\n",
         "none"},
        {"off,newhandler", false,
         "MEMORY MANAGEMENT: using options 'off,newhandler'\n"
         "MEMORY MANAGEMENT: new_handler is ENABLED\n"
         "MEMORY MANAGEMENT: pooling is DISABLED\n"
         "features=000001000\n",
         "throw_bad_alloc"},
        {"leakcheck", true,
         "MEMORY MANAGEMENT: using options 'leakcheck'\n"
         "MEMORY MANAGEMENT: leak_checking is ENABLED\n"
         "MEMORY MANAGEMENT: observation is ENABLED\n"
         "MEMORY MANAGEMENT: pooling is DISABLED\n"
         "features=000010100\n",
         "none"},
    };
    for (const Case& c : cases) {
        if (c.with_library && zrfl_test::under_any_sanitizer)
            continue; // a sanitizer's heap cannot be replaced by the memory-event library
        std::vector<std::string> environment = {zrfl_test::child_entry(),
                                                std::string("VELDAR_MEM_MGR=") + c.options};
        if (c.with_library) {
            environment.push_back(std::string("LD_PRELOAD=") + ZRTEV_PATH);
            environment.push_back("VELDAR_TEV_DEBUG=1");
        }
        const zrfl_test::child_result r =
            zrfl_test::run_child("ManagerRetryChild.Retry", environment, std::chrono::seconds(20));
        ASSERT_TRUE(r.exited) << c.options << ": signal " << r.signal << "\n" << r.err;
        const retry_output out = read_retry_output(r.err);
        EXPECT_GT(out.failures, 20) << c.options << ": constructions that failed";
        EXPECT_EQ(out.rest, std::string(c.report_and_features) +
                                "variable=removed\nhandler=manager\nfallback=" + c.fallback +
                                "\nfailed new=bad_alloc\n")
            << c.options;
        if (c.with_library) {
            // Attempts failed with the administrator built; later ones used it and built none.
            EXPECT_GT(out.failures_published, 5) << c.options;
            EXPECT_GE(out.initialisations, 1) << c.options;
            EXPECT_EQ(out.initialisations_after_a_publication, 0) << c.options;
        }
    }
}

} // namespace
