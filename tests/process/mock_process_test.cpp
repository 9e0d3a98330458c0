// The mock process: a function on a thread of its own, asked like a child process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/function.hpp>
#include <boost/tuple/tuple.hpp>

#include "fl/process/context.hpp"
#include "fl/process/iopipe.hpp"
#include "fl/process/mock_process.hpp"

namespace {

using foundation::core::process::context;
using foundation::core::process::iopipe;
using foundation::core::process::iopipe_descriptor;
using foundation::core::process::iopipe_device;
using foundation::core::process::mock_process;

// A gate a function waits at until the test opens it; shared, so a worker may outlive the test's
// scope.
struct gate {
    // A promise can be set only once, so each gate opens once and never shuts again.
    std::promise<void> opened;
    // Must stay below the promise: members are initialised in the order of declaration, and this
    // one takes its future from the promise.
    std::shared_future<void> wait = opened.get_future().share();
};

// An exception of another type is not caught here and fails the test by itself.
void expect_detached_text(const std::function<void()>& query)
{
    try {
        query();
        ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "mock_process is detached");
    }
}

TEST(MockProcess, TheFunctionsResultIsTheExitStatus)
{
    // A negative result wraps around when it becomes unsigned: -1 turns into 4294967296 - 1 =
    // 4294967295.
    const struct {
        int result;
        unsigned int status;
    } rows[] = {{0, 0u}, {3, 3u}, {-1, 4294967295u}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.result);
        // The function refers to the loop's row, so its end has to be awaited before the iteration
        // is over.
        mock_process joined([&] { return row.result; });
        joined.join();
        EXPECT_TRUE(joined.exited());
        EXPECT_EQ(joined.exit_status(), row.status);
        EXPECT_EQ(joined.exit_status(), row.status) << "asked again";
        // A join after the status is known returns at once instead of waiting for a second end.
        joined.join();
        mock_process waited_for([&] { return row.result; });
        EXPECT_EQ(waited_for.exit_status(), row.status) << "without a join first";
    }
}

TEST(MockProcess, ExitedDoesNotWaitAndExitStatusWaitsForTheFunction)
{
    const auto open = std::make_shared<gate>();
    mock_process mock([open] {
        open->wait.wait();
        return 7;
    });
    // The gate is still shut, so the function cannot have returned and the answer does not depend
    // on timing.
    EXPECT_FALSE(mock.exited());
    std::thread opener([open] {
        // The pause makes it likely that exit_status is already waiting when the gate opens; the
        // test also passes if it is not.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        open->opened.set_value();
    });
    EXPECT_EQ(mock.exit_status(), 7u);
    EXPECT_TRUE(mock.exited());
    opener.join();
}

TEST(MockProcess, EveryQueryAfterDetachThrowsAndTheWorkerRunsOn)
{
    const auto open = std::make_shared<gate>();
    const auto ran  = std::make_shared<std::promise<int>>();
    mock_process mock([open, ran] {
        open->wait.wait();
        ran->set_value(5);
        return 5;
    });
    mock.detach();
    // A second detach is accepted silently, unlike the queries below.
    mock.detach();
    expect_detached_text([&] { mock.exited(); });
    expect_detached_text([&] { mock.join(); });
    expect_detached_text([&] { mock.exit_status(); });
    open->opened.set_value();
    // The mock can no longer be asked, so the worker reports its end through a promise of its own.
    EXPECT_EQ(ran->get_future().get(), 5);
}

// In a child, so that a regression that ends the process fails here.
TEST(MockProcessDeathTest, DestroyingItWhileTheFunctionRunsReturnsAtOnceAndTheWorkerRunsOn)
{
    // This style starts the test program afresh for the child, which avoids forking while other
    // threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const auto open = std::make_shared<gate>();
            const auto ran  = std::make_shared<std::promise<void>>();
            {
                const mock_process mock([open, ran] {
                    // The gate opens only after the mock's scope has ended, so a destructor that
                    // waited for the function would hang here.
                    open->wait.wait();
                    ran->set_value();
                    return 0;
                });
            }
            open->opened.set_value();
            std::_Exit(ran->get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready ? 0
                                                                                                         : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A function that throws, or an empty one, ends the worker with its exception, which every join and
// exit_status rethrows; the process goes on. Run in a child, so that a regression that ends the
// process fails here instead of ending the test program.
TEST(MockProcessDeathTest, AFunctionThatThrowsOrIsEmptyHandsItsExceptionToJoinAndExitStatus)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            mock_process throwing([]() -> int { throw std::out_of_range("no such entry"); });
            for (int round = 0; round < 2; ++round) {
                // Two rounds show that the exception is kept for later calls and not used up by
                // the first rethrow.
                try {
                    throwing.join();
                    // The parent sees only the exit code, so each failed check has its own, from
                    // 10 to 14.
                    std::_Exit(10);
                } catch (const std::out_of_range& error) {
                    if (std::string(error.what()) != "no such entry")
                        std::_Exit(11);
                }
                try {
                    throwing.exit_status();
                    std::_Exit(12);
                } catch (const std::out_of_range&) {
                }
            }
            if (!throwing.exited())
                std::_Exit(13);
            mock_process empty{boost::function<int()>()};
            try {
                // The mock is built outside the try block, so its constructor must not throw: the
                // empty function fails on the worker, and the error surfaces here.
                empty.exit_status();
                std::_Exit(14);
            } catch (const boost::bad_function_call&) {
            }
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(MockProcess, AContextHandsItsRecordedEndsToTheFunction)
{
    iopipe pipe;
    context ctx;
    // The 1 records the read end alone; the 3 further down records both ends.
    const iopipe_descriptor descriptor = ctx.inherit_pipe(pipe, 1);
    const iopipe_device parent         = pipe.device();
    ASSERT_NE(parent.handles().read_handle(), nullptr);
    // Four bytes fit into the pipe's buffer, so this write returns although nobody reads yet.
    parent.write("ping", 4);
    parent.close_for_write();

    const auto read_by_child = std::make_shared<std::string>();
    const auto open          = std::make_shared<gate>();
    mock_process mock(
        [descriptor, read_by_child, open] {
            // Holds the function back until the parent's checks are done, so the closed read end
            // they find is the work of the mock's construction and not of the function.
            open->wait.wait();
            // The function owns the end from here on.
            const iopipe_device own(descriptor);
            char text[8] = {};
            const auto n = own.read(text, sizeof text);
            // Only the n bytes that arrived are kept, without the zeros that fill the rest of the
            // buffer.
            read_by_child->assign(text, static_cast<std::size_t>(n));
            return 0;
        },
        ctx);
    EXPECT_FALSE(parent.is_open_for_read());
    EXPECT_EQ(parent.handles().read_handle(), nullptr);
    open->opened.set_value();
    EXPECT_EQ(mock.exit_status(), 0u);
    // Reading the string here is no race, because exit_status has waited for the worker that wrote
    // it.
    EXPECT_EQ(*read_by_child, "ping");

    // The tuple form, with both ends recorded.
    iopipe other;
    context both;
    const iopipe_descriptor both_ends  = both.inherit_pipe(other, 3);
    const boost::function<int()> owner = [both_ends] {
        const iopipe_device own(both_ends);
        return 2;
    };
    mock_process from_tuple(boost::tuple<const boost::function<int()>, const context>(owner, both));
    EXPECT_EQ(from_tuple.exit_status(), 2u);
    EXPECT_FALSE(other.is_open_for_read());
    EXPECT_FALSE(other.is_open_for_write());
}

} // namespace
