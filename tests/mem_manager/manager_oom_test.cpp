// The memory manager when memory runs out: a thread's own handler ends the process with "Out of
// memory" while every allocation fails. Each case runs in a child of its own.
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
using zrfl_test::in_child;

// Child entry: a thread (the main thread, or with ZRFL_OOM_THREAD a new one) switches its own
// handler on and allocates while every allocation fails, before any stack was ever listed in the
// process.
TEST(ManagerOomChild, OutOfMemory)
{
    if (!in_child())
        GTEST_SKIP() << "run by the tests below";
    mem::manager& m = detail::manager_instance();
    const auto run  = [&m] {
        // Switching the handler on, the thread's first use of it, allocates nothing.
        const int before = zrfl_test::allocations_on_this_thread();
        m.set_thread_new_handler(true);
        if (zrfl_test::allocations_on_this_thread() != before) {
            std::fputs("set_thread_new_handler allocated\n", stderr);
            std::_Exit(4);
        }
        zrfl_test::fail_every_allocation();
        zrfl_test::kept_block = new char;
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
                                 {zrfl_test::child_entry(), "ZR_DISABLE_TERMINATE_DIALOG=1", thread});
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
