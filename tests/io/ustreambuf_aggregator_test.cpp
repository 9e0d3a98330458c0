// The fan-out buffer: every target gets every call, also after another failed.
#include <stdexcept>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "../support/recording_buffer.hpp"
#include "fl/io/uostream.hpp"
#include "fl/io/ustreambuf_aggregator.hpp"

namespace {

namespace io     = foundation::core::io;
using buffer_ptr = boost::shared_ptr<std::basic_streambuf<char16_t>>;
using traits     = std::char_traits<char16_t>;

TEST(UstreambufAggregator, EveryTargetGetsEveryCallAndOneFailureFailsIt)
{
    const auto failing   = boost::make_shared<recording_buffer<char16_t>>();
    const auto good      = boost::make_shared<recording_buffer<char16_t>>();
    // The limit of 1 lets this target take the first unit and refuse everything after it.
    failing->limit       = 1;
    failing->sync_result = -1;
    // The failing target first: the good one after it still gets everything.
    const auto aggregator = io::make_ustreambuf_aggregator({failing, good});

    // Both targets take a. The first refuses b, so the call returns eof(), though the second has
    // it. For "cd" the result is 0 and not 2, again with both units in the second target. A caller
    // who repeats a failed write would therefore double the text in the targets that worked.
    EXPECT_EQ(aggregator->sputc(u'a'), traits::to_int_type(u'a'));
    EXPECT_EQ(aggregator->sputc(u'b'), traits::eof());
    EXPECT_EQ(aggregator->sputn(u"cd", 2), 0);
    EXPECT_EQ(aggregator->pubsync(), -1);
    EXPECT_EQ(failing->text, u"a");
    EXPECT_EQ(good->text, u"abcd");
    EXPECT_EQ(failing->syncs, 1);
    EXPECT_EQ(good->syncs, 1);

    // With eof() there is no unit to pass on; 0 differs from eof() and so means success, even with
    // a target that refuses writes.
    EXPECT_EQ(overflow_access<char16_t>::call(*aggregator, traits::eof()), 0);
    EXPECT_EQ(good->text, u"abcd");
}

TEST(UstreambufAggregator, AUostreamWritesToEveryTarget)
{
    const auto first  = boost::make_shared<recording_buffer<char16_t>>();
    const auto second = boost::make_shared<recording_buffer<char16_t>>();
    io::uostream os(io::make_ustreambuf_aggregator({first, second}));
    // std::endl puts a line end and flushes once, so each target counts one sync.
    os << u"x=" << 42 << std::endl;
    EXPECT_TRUE(os.good());
    EXPECT_EQ(first->text, u"x=42\n");
    EXPECT_EQ(second->text, u"x=42\n");
    EXPECT_EQ(first->syncs, 1);
    EXPECT_EQ(second->syncs, 1);
}

TEST(UstreambufAggregator, WithoutTargetsEverythingSucceeds)
{
    // With no target there is none that can fail: the text is dropped and each call reports full
    // success, as 3 for three units.
    const auto aggregator = io::make_ustreambuf_aggregator({});
    EXPECT_EQ(aggregator->sputc(u'a'), traits::to_int_type(u'a'));
    EXPECT_EQ(aggregator->sputn(u"abc", 3), 3);
    EXPECT_EQ(aggregator->pubsync(), 0);
    EXPECT_EQ(overflow_access<char16_t>::call(*aggregator, traits::eof()), 0);
}

TEST(UstreambufAggregator, RefusesANullTarget)
{
    // The null pointer stands behind a valid target, so looking at the first entry alone would
    // miss it.
    const std::vector<buffer_ptr> targets = {boost::make_shared<recording_buffer<char16_t>>(), nullptr};
    EXPECT_THROW(io::make_ustreambuf_aggregator(targets), std::invalid_argument);
}

} // namespace
