// The promises of a logger's cheap paths in their cold case (first call in the process, first call
// on a new thread): the enabled check and the one-letter form of an event kind allocate nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <streambuf>
#include <thread>

#include <boost/log/attributes/value_extraction.hpp>

#include "../support/cold_calls.hpp"
#include "fl/log/diagnostic_logger.hpp"

namespace {

namespace log = foundation::core::log;
using log::logging_event_types;

constexpr logging_event_types every_kind[] = {
    logging_event_types::data,  logging_event_types::parameter,    logging_event_types::debug,
    logging_event_types::info,  logging_event_types::event,        logging_event_types::entry,
    logging_event_types::exit,  logging_event_types::return_value, logging_event_types::warning,
    logging_event_types::error, logging_event_types::critical,     logging_event_types::fatal};

std::atomic<int> enabled_seen{0};

// A stream over a fixed buffer: writing to it allocates nothing of its own.
class fixed_buffer : public std::streambuf {
public:
    fixed_buffer() { setp(text_, text_ + sizeof text_); }

private:
    char text_[64];
};

void check_every_kind(const log::diagnostic_logger& logger, std::ostream& stream)
{
    int enabled = 0;
    for (logging_event_types kind : every_kind) {
        enabled += is_enabled(logger, kind) ? 1 : 0;
        enabled += is_enabled(logger.enable_mask(), kind) ? 1 : 0;
        stream << kind;
    }
    enabled_seen += enabled;
    if (!stream)
        std::abort();
}

TEST(LoggerColdCase, TheEnabledCheckAllocatesNothingOnANewThread)
{
    log::diagnostic_logger logger("cold::new_thread");
    fixed_buffer buffer;
    std::ostream stream(&buffer);
    EXPECT_EQ(zrfl_test::allocations_on_a_new_thread([&] { check_every_kind(logger, stream); }), 0);
}

TEST(LoggerColdCase, TheEnabledCheckAllocatesNothingFirstInTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            log::diagnostic_logger logger("cold::first");
            fixed_buffer buffer;
            std::ostream stream(&buffer);
            zrfl_test::exit_with_allocations_of([&] { check_every_kind(logger, stream); });
        },
        ::testing::ExitedWithCode(0), "allocations=0");
}

} // namespace

namespace {

// Reading a thread's indentation never allocates, also on a thread that never changed it; after a
// thread's first change, its later changes do not allocate either.
TEST(IndentationColdCase, ReadsAndLaterChangesAllocateNothingOnANewThread)
{
    log::diagnostic_logger logger("cold::indentation");
    log::detail::indent_attribute& depth = logger.indentation();
    struct probe : log::detail::indent_attribute {
        static std::int64_t read(const log::detail::indent_attribute& a)
        {
            return static_cast<const probe&>(a).get_impl()->get();
        }
    };
    EXPECT_EQ(zrfl_test::allocations_on_a_new_thread([&] {
                  if (probe::read(depth) != 0)
                      std::abort();
              }),
              0);
    std::atomic<int> later_allocations{-1};
    std::thread([&] {
        depth.increase(); // the thread's slot
        const zrfl_test::counting_allocations count;
        depth.increase();
        depth.decrease();
        depth.decrease();
        later_allocations = count.allocations();
    }).join();
    EXPECT_EQ(later_allocations.load(), 0);
}

// An Indentation value of a depth of 0 to 15 is made once per thread: later records at that depth
// allocate nothing, also first in the process, and every value holds its record's depth.
std::int64_t depth_value(log::detail::indent_attribute& depth)
{
    struct probe : log::detail::indent_attribute {
        static impl* of(log::detail::indent_attribute& a) { return static_cast<probe&>(a).get_impl(); }
    };
    return probe::of(depth)->get_value().extract_or_throw<std::int64_t>();
}

// False, after a line on standard error, at the first step that gives another value, or that
// allocates where it should not.
bool check_depth_values(log::detail::indent_attribute& depth)
{
    depth.increase(); // the thread's slot
    depth.decrease();
    const struct {
        int change;
        std::int64_t expected;
        bool allocates;
    } steps[] = {{0, 0, true},   {0, 0, false},  {+3, 3, true},   {0, 3, false},  {-3, 0, false},
                 {-1, -1, true}, {+1, 0, false}, {+20, 20, true}, {-17, 3, false}};
    for (const auto& step : steps) {
        for (int i = 0; i < step.change; ++i)
            depth.increase();
        for (int i = 0; i > step.change; --i)
            depth.decrease();
        std::int64_t value = -100;
        const zrfl_test::counting_allocations count;
        value                 = depth_value(depth);
        const int allocations = count.allocations();
        // A value made is not always counted (Boost's attribute values have an allocator of their
        // own, which the sanitizers' malloc hides from the count): only "none" is checked.
        if (value != step.expected || (!step.allocates && allocations != 0)) {
            std::fprintf(stderr, "depth %lld gave %lld with %d allocations\n",
                         static_cast<long long>(step.expected), static_cast<long long>(value), allocations);
            return false;
        }
    }
    return true;
}

TEST(IndentationColdCase, ValuesOfSmallDepthsAreMadeOncePerThread)
{
    log::diagnostic_logger logger("cold::depth_values");
    bool checked = false;
    std::thread([&] { checked = check_depth_values(logger.indentation()); }).join();
    EXPECT_TRUE(checked);
}

TEST(IndentationColdCase, ValuesOfSmallDepthsAreMadeOnceFirstInTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            log::diagnostic_logger logger("cold::first_depth_values");
            std::_Exit(check_depth_values(logger.indentation()) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
