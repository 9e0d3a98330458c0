// Values kept per thread: the core's ThreadID and the Indentation values of small depths.
#include <gtest/gtest.h>

#include <thread>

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

} // namespace
