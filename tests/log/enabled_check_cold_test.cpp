// The promises of a logger's cheap paths in their cold case (first call in the process, first call
// on a new thread): the enabled check and the one-letter form of an event kind allocate nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <streambuf>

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

} // namespace
