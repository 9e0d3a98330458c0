// Values kept per thread: the core's ThreadID and the Indentation values of small depths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <thread>

#include <boost/date_time/posix_time/posix_time_io.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/log/attributes/clock.hpp>
#include <boost/log/attributes/current_thread_id.hpp>
#include <boost/log/attributes/value_extraction.hpp>

#include "../support/cold_calls.hpp"
#include "fl/log/thread_values.hpp"

namespace {

namespace log   = foundation::core::log;
using thread_id = boost::log::attributes::current_thread_id::value_type;

thread_id boost_thread_id()
{
    return boost::log::attributes::current_thread_id().get_value().extract_or_throw<thread_id>();
}

TEST(ThreadIdAttribute, GivesEachThreadItsOwnIdentifierAndAllocatesOnlyForItsFirstValue)
{
    log::internal::thread_id_attribute attribute;
    const thread_id here = attribute.get_value().extract_or_throw<thread_id>();
    EXPECT_EQ(here, boost_thread_id());
    thread_id there;
    int later_allocations = -1;
    std::thread([&] {
        there = attribute.get_value().extract_or_throw<thread_id>();
        const zrfl_test::counting_allocations count;
        for (int i = 0; i < 3; ++i)
            if (!(attribute.get_value().extract_or_throw<thread_id>() == there))
                std::abort();
        later_allocations = count.allocations();
        EXPECT_EQ(there, boost_thread_id());
    }).join();
    EXPECT_NE(here, there);
    EXPECT_EQ(later_allocations, 0);
    EXPECT_EQ(attribute.get_value().extract_or_throw<thread_id>(), here) << "each thread keeps its own";
}

TEST(ThreadIdAttribute, AllocatesOnlyForItsFirstValueFirstInTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            log::internal::thread_id_attribute attribute;
            attribute.get_value();
            const thread_id expected = boost_thread_id();
            zrfl_test::exit_with_allocations_of([&] {
                if (!(attribute.get_value().extract_or_throw<thread_id>() == expected))
                    std::abort();
            });
        },
        ::testing::ExitedWithCode(0), "allocations=0");
}

// Each value lies between two of Boost.Log's local clock taken around it, on a thread's first
// call (which converts) and on later ones (which reuse the second's offset), in the time zone of
// the process and in zones of whole and half hours east and west (in a child, which may set TZ).
void expect_local_time_of_clock()
{
    using boost::posix_time::ptime;
    const auto boost_now = [] {
        return boost::log::attributes::local_clock().get_value().extract_or_throw<ptime>();
    };
    log::internal::local_clock_attribute attribute;
    for (int i = 0; i < 3; ++i) {
        std::thread([&] {
            for (int j = 0; j < 2000; ++j) {
                const ptime before = boost_now();
                const ptime value  = attribute.get_value().extract_or_throw<ptime>();
                const ptime after  = boost_now();
                if (value < before || after < value) {
                    ADD_FAILURE() << value << " is not within " << before << " and " << after;
                    return;
                }
            }
        }).join();
    }
}

TEST(LocalClockAttribute, GivesTheLocalTimeAsBoostsLocalClock)
{
    expect_local_time_of_clock();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* zone : {"UTC0", "ZRA-05:30", "ZRB+03", "ZRC+09:30ZRD,M3.5.0,M10.5.0"}) {
        EXPECT_EXIT(
            {
                ::setenv("TZ", zone, 1);
                ::tzset();
                expect_local_time_of_clock();
                std::exit(::testing::Test::HasFailure() ? 1 : 0);
            },
            ::testing::ExitedWithCode(0), "")
            << zone;
    }
}

} // namespace
