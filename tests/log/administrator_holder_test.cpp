/*
 * Checks how the process-wide administrator is created, pinned, configured and shut down, and how
 * the end of the process turns that work off. The state table and the process-end flag are tested
 * inside the test process, on local objects and a flag that is set back afterwards. Tests of the
 * administrator that get() returns run in death-test children, because that object and its
 * lifecycle outlast a single test. The child functions report by exit code and standard error,
 * which EXPECT_EXIT compares.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/make_shared.hpp>

#include "fl/log/administrator_holder.hpp"
#include "fl/log/process_end.hpp"
#include "fl/log/windows/admin_impl.hpp"

namespace {

namespace log   = foundation::core::log;
using lifecycle = log::internal::admin_lifecycle;

// The events a row of the table can feed to a lifecycle; `apply` turns each into one member call.
enum class step { begin, succeed, fail, pin };

// The state table of the administrator's lifecycle, the failed creation being a state of its own.
TEST(AdminLifecycle, FollowsItsStateTable)
{
    // Each row replays `before`, then checks the result and the state after `event`. makes_guard
    // is true in just the two rows that enter created_pinned from another state: a pin made during
    // creation is answered by complete_creation(), a pin made afterwards by pin() itself. A
    // repeated pin gives false, so a guard is asked for once.
    const struct {
        std::vector<step> before;
        step event;
        std::int32_t next;
        bool makes_guard;
    } cases[] = {
        {{}, step::begin, lifecycle::being_created, false},
        {{}, step::pin, lifecycle::not_created, false},
        {{step::begin}, step::pin, lifecycle::being_created_pinned, false},
        {{step::begin}, step::succeed, lifecycle::created, false},
        {{step::begin, step::pin}, step::succeed, lifecycle::created_pinned, true},
        {{step::begin}, step::fail, lifecycle::creation_failed, false},
        {{step::begin, step::pin}, step::fail, lifecycle::creation_failed, false},
        {{step::begin, step::pin}, step::pin, lifecycle::being_created_pinned, false},
        {{step::begin, step::succeed}, step::pin, lifecycle::created_pinned, true},
        {{step::begin, step::succeed, step::pin}, step::pin, lifecycle::created_pinned, false},
        {{step::begin, step::fail}, step::pin, lifecycle::creation_failed, false},
        {{step::begin, step::pin, step::fail}, step::pin, lifecycle::creation_failed, false},
    };
    int row = 0;
    for (const auto& c : cases) {
        // A new lifecycle for each row keeps the rows independent. Row 1 pins it untouched and
        // expects not_created, so a pin before creation leaves no trace.
        lifecycle state;
        // For begin and fail the lambda answers false, so a single expectation on makes_guard
        // serves all four events.
        const auto apply = [&](step s) {
            switch (s) {
            case step::begin:
                state.begin_creation();
                return false;
            case step::succeed:
                return state.complete_creation();
            case step::fail:
                state.fail_creation();
                return false;
            case step::pin:
                return state.pin();
            }
            return false;
        };
        // Results of the preparing steps are dropped. In row 9 the first pin is the one that asks
        // for a guard, as row 8 checks; only the second pin's false is compared here.
        for (step s : c.before)
            apply(s);
        EXPECT_EQ(apply(c.event), c.makes_guard) << "row " << row;
        EXPECT_EQ(state.current(), c.next) << "row " << row;
        ++row;
    }
}

TEST(DllMain, OnlyAProcessDetachSetsTheProcessEndFlag)
{
    // Only its address is used, as a non-null reserved pointer. On a process detach that pointer
    // tells the end of the process from a mere unload of the library.
    int reserved = 0;
    // The process-detach rows start from the opposite of what they expect, so a call that wrote
    // nothing would fail: a non-null pointer turns false into true, a null one turns true into
    // false. In the other rows the flag must keep its value.
    const struct {
        DWORD reason;
        LPVOID reserved;
        bool before, after;
    } cases[] = {
        {DLL_PROCESS_ATTACH, &reserved, false, false}, {DLL_THREAD_ATTACH, &reserved, true, true},
        {DLL_THREAD_DETACH, &reserved, false, false},  {DLL_THREAD_DETACH, nullptr, true, true},
        {DLL_PROCESS_DETACH, &reserved, false, true},  {DLL_PROCESS_DETACH, nullptr, true, false},
    };
    for (const auto& c : cases) {
        log::internal::set_process_terminating(c.before);
        EXPECT_EQ(DllMain(nullptr, c.reason, c.reserved), TRUE);
        EXPECT_EQ(log::internal::is_process_terminating(), c.after) << c.reason;
    }
    // The flag belongs to the whole process. If the last row failed it could still be true, and
    // shutdown() would then do nothing in later tests.
    log::internal::set_process_terminating(false);
}

TEST(ProcessEndFlag, MakesFlushShutdownAndTheDeleterDoNothing)
{
    auto admin = log::internal::windows::make_administrator_without_environment();
    log::internal::set_process_terminating(true);
    // get_core() shows whether the shut-down has run: it is still set after this call and empty
    // after the same call with the flag off. The ignored call therefore must not use up the real
    // one.
    admin->shutdown();
    EXPECT_TRUE(admin->get_core()) << "no shut-down while the process is ending";
    log::internal::set_process_terminating(false);
    admin->shutdown();
    EXPECT_FALSE(admin->get_core());
}

// Child programs: the process's administrator with one sink whose stop callback says so on
// standard error, then an ordinary exit.
void exit_with_a_pinned_sink(bool fork_first)
{
    // A null administrator ends the child with code 3, which ExitedWithCode(0) refuses; _Exit runs
    // no exit handlers on the way.
    auto admin = boost::static_pointer_cast<log::local::admin_core_impl_base>(log::local::admin::get());
    if (!admin)
        std::_Exit(3);
    using text_sink = boost::log::sinks::synchronous_sink<boost::log::sinks::text_ostream_backend>;
    admin->add_domain_sink("fl::log::diagnostic", boost::make_shared<text_sink>(), false,
                           [] { std::fputs("sink stopped\n", stderr); });
    if (fork_first) {
        const pid_t child = ::fork();
        // The child leaves through std::exit, not _Exit, because the inherited exit handlers are
        // what might stop the parent's sink.
        if (child == 0)
            std::exit(0); // the forked child inherits the sink but must leave it alone
        // Waiting first puts whatever the child prints ahead of the parent's own line.
        int status = 0;
        ::waitpid(child, &status, 0);
        std::fputs(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "child done\n" : "child failed\n", stderr);
        // _Exit skips the parent's exit handlers, so a "sink stopped" line on this path could come
        // only from the forked child.
        std::_Exit(0);
    }
    std::exit(0);
}

TEST(AdministratorHolder, ExitShutsAPinnedAdministratorDownInOrder)
{
    // The threadsafe style starts the test binary anew for the child, so threads and an
    // administrator left by earlier tests are not carried into it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern is anchored at both ends: a callback that ran twice would fail the match just as
    // one that never ran.
    EXPECT_EXIT(exit_with_a_pinned_sink(false), ::testing::ExitedWithCode(0), "^sink stopped\n$");
}

TEST(AdministratorHolder, AForkedChildNeverStopsTheSinksOfItsParent)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit_with_a_pinned_sink(true), ::testing::ExitedWithCode(0), "^child done\n$");
}

// Child program: the process's administrator configured with ZR_DIAGNOSTIC_SPEC set to
// `specification` (unset when null); reports the default domain's text and a new logger's word.
void configure_with_specification(const char* specification)
{
    // The environment must be settled before get(), whose first call in this child creates and
    // configures the administrator.
    if (specification)
        ::setenv("ZR_DIAGNOSTIC_SPEC", specification, 1);
    else
        ::unsetenv("ZR_DIAGNOSTIC_SPEC");
    auto admin = boost::static_pointer_cast<log::local::admin_core_impl_base>(log::local::admin::get());
    if (!admin)
        std::_Exit(3);
    // The word starts at 0, so a different value in the report was put there by the registration.
    log::enable_mask_word word{0};
    auto registration = admin->register_enable_mask("fl::log::diagnostic", "any::channel", &word);
    std::fprintf(stderr, "specification=<%s> word=%u\n", admin->get_enable_specification().c_str(),
                 static_cast<unsigned>(word.load()));
    std::exit(0);
}

TEST(AdministratorHolder, ConfigurationReadsTheEnableSpecificationFromTheEnvironment)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(configure_with_specification(nullptr), ::testing::ExitedWithCode(0),
                "^specification=<> word=0\n$");
    EXPECT_EXIT(configure_with_specification(".*=all"), ::testing::ExitedWithCode(0),
                "^specification=<\\.\\*=all> word=2047\n$");
    // 16777224 is 2^24 + 2^3, so two bits are set. The 2047 of the previous case is 2^11 - 1, the
    // eleven lowest bits, and does not include bit 24.
    EXPECT_EXIT(configure_with_specification("any::.*=info,probe@error"), ::testing::ExitedWithCode(0),
                "^specification=<any::\\.\\*=info,probe@error> word=16777224\n$");
    // Texts that do not parse or do not compile are reported in one line, end configuration and
    // leave the domain empty.
    EXPECT_EXIT(configure_with_specification("x=inf"), ::testing::ExitedWithCode(0),
                "^foundation::core::log: ZR_DIAGNOSTIC_SPEC is ignored: [^\n]+\nspecification=<> word=0\n$");
    // Here the level is valid but the open parenthesis is not a regular expression, while "x=inf"
    // already fails on its level. The pattern leaves the wording of the reason open.
    EXPECT_EXIT(configure_with_specification("(=info"), ::testing::ExitedWithCode(0),
                "^foundation::core::log: ZR_DIAGNOSTIC_SPEC is ignored: [^\n]+\nspecification=<> word=0\n$");
}

// Child program: the process's first calls of get(); exits with 0 when they hold one configured,
// unpinned administrator.
void get_the_administrator_twice()
{
    // Holding the first pointer keeps its object alive, so equal pointers cannot come from a
    // second administrator placed at the same address.
    const auto first = log::local::admin::get();
    if (!first || first != log::local::admin::get())
        std::fputs("not one administrator\n", stderr);
    else if (!first->get_core() || !dynamic_cast<log::internal::windows::admin_impl*>(first.get()))
        std::fputs("not configured\n", stderr);
    else if (log::internal::administrator_lifecycle().current() != lifecycle::created)
        std::fputs("not in the created state\n", stderr);
    else
        std::exit(0);
    std::exit(1);
}

// In a child: whatever ran before in this process (a sink with a stop callback pins the
// administrator) must not decide the outcome.
TEST(AdministratorHolder, GetReturnsOneConfiguredAdministrator)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The empty pattern accepts any output; the exit code alone decides.
    EXPECT_EXIT(get_the_administrator_twice(), ::testing::ExitedWithCode(0), "");
}

} // namespace
