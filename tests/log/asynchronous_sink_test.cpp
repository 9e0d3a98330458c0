#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <boost/log/attributes/attribute_value_impl.hpp>
#include <boost/log/core/record_view.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sources/logger.hpp>
#include <boost/log/sources/record_ostream.hpp>

#include "fl/log/windows/asynchronous_sink.hpp"
#include "log_domains.hpp"

namespace {

namespace log = foundation::core::log;

// Counts what it consumes and says when it is destroyed; may hold each record until released.
struct probe_backend
    : boost::log::sinks::basic_formatted_sink_backend<char, boost::log::sinks::synchronized_feeding> {
    std::atomic<int>* consumed;
    std::atomic<bool>* destroyed;
    probe_backend(std::atomic<int>* c, std::atomic<bool>* d) : consumed(c), destroyed(d) {}
    ~probe_backend() { destroyed->store(true); }
    void consume(const boost::log::record_view&, const string_type&) { ++*consumed; }
};

using probe_sink = log::internal::windows::asynchronous_sink<probe_backend>;

bool eventually(const std::atomic<bool>& flag)
{
    for (int i = 0; i < 10000 && !flag.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return flag.load();
}

TEST(AsynchronousSink, AStopRightAfterCreationEndsTheLoopBeforeItStarts)
{
    for (int i = 0; i < 200; ++i) {
        std::atomic<int> consumed{0};
        std::atomic<bool> destroyed{false};
        auto sink = probe_sink::create(boost::make_shared<probe_backend>(&consumed, &destroyed));
        sink->stop();
        sink->stop(); // a second stop returns at once
        sink.reset();
        EXPECT_TRUE(destroyed.load()) << "a finished sink is destroyed by its deleter at once";
    }
}

TEST(AsynchronousSink, ReleasingARunningSinkReturnsAndItsThreadDestroysIt)
{
    for (int i = 0; i < 50; ++i) {
        std::atomic<int> consumed{0};
        std::atomic<bool> destroyed{false};
        auto sink = probe_sink::create(boost::make_shared<probe_backend>(&consumed, &destroyed));
        if (i % 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // let the loop start
        sink.reset();
        EXPECT_TRUE(eventually(destroyed));
    }
}

TEST(AsynchronousSink, FeedsRecordsAndAFlushWritesOutWhatIsQueued)
{
    std::atomic<int> consumed{0};
    std::atomic<bool> destroyed{false};
    auto sink = probe_sink::create(boost::make_shared<probe_backend>(&consumed, &destroyed));
    boost::log::core::get()->add_sink(sink);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 500; ++i)
                zrfl_test::log_to_domain("any", "record");
        });
    for (auto& thread : threads)
        thread.join();
    sink->flush();
    EXPECT_EQ(consumed.load(), 2000);
    boost::log::core::get()->remove_sink(sink);
    sink->stop();
    sink.reset();
    EXPECT_TRUE(destroyed.load());
}

// A value that counts its destruction, made anew for every record.
std::atomic<int> tracked_values_gone{0};
struct tracked_value {
    mutable bool live = true; // only the last copy made counts
    tracked_value()   = default;
    tracked_value(const tracked_value& other) { other.live = false; }
    tracked_value& operator=(const tracked_value&) = delete;
    ~tracked_value()
    {
        if (live)
            ++tracked_values_gone;
    }
};
struct tracked_attribute : boost::log::attribute::impl {
    boost::log::attribute_value get_value() override
    {
        return boost::log::attribute_value(
            new boost::log::attributes::attribute_value_impl<tracked_value>(tracked_value()));
    }
};

// The records written go with the next record logged or, when none comes, before the feeding
// thread sleeps: none is kept while logging is idle.
TEST(AsynchronousSink, WrittenRecordsAreNotKeptWhileLoggingIsIdle)
{
    std::atomic<int> consumed{0};
    std::atomic<bool> destroyed{false};
    auto sink = probe_sink::create(boost::make_shared<probe_backend>(&consumed, &destroyed));
    boost::log::core::get()->add_sink(sink);
    tracked_values_gone = 0;
    const int records   = 300;
    std::thread([] {
        boost::log::sources::logger logger;
        logger.add_attribute("tracked", boost::log::attribute(new tracked_attribute));
        for (int i = 0; i < records; ++i)
            BOOST_LOG(logger) << "tracked";
    }).join();
    sink->flush();
    for (int i = 0; i < 10000 && tracked_values_gone.load() < records; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(consumed.load(), records);
    EXPECT_EQ(tracked_values_gone.load(), records);
    boost::log::core::get()->remove_sink(sink);
    sink->stop();
    sink.reset();
}

// Counts what it consumes; the first record takes a while, so that a flush that feeds it on the
// caller's thread lasts until the feeding thread has started.
struct slow_first_backend
    : boost::log::sinks::basic_formatted_sink_backend<char, boost::log::sinks::synchronized_feeding> {
    std::atomic<int>* consumed;
    explicit slow_first_backend(std::atomic<int>* c) : consumed(c) {}
    void consume(const boost::log::record_view&, const string_type&)
    {
        if (consumed->load() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++*consumed;
    }
};

TEST(AsynchronousSink, TheFeedingThreadSurvivesAFlushBeforeItsLoopStarted)
{
    // A flush that comes before the feeding thread entered its loop feeds on the caller's thread;
    // the loop must still start and write the next record without another flush.
    using slow_sink = log::internal::windows::asynchronous_sink<slow_first_backend>;
    for (int i = 0; i < 20; ++i) {
        std::atomic<int> consumed{0};
        auto sink = slow_sink::create(boost::make_shared<slow_first_backend>(&consumed));
        boost::log::core::get()->add_sink(sink);
        zrfl_test::log_to_domain("any", "first");
        sink->flush();
        zrfl_test::log_to_domain("any", "second");
        boost::log::core::get()->remove_sink(sink);
        for (int wait = 0; wait < 5000 && consumed.load() < 2; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(consumed.load(), 2) << "round " << i;
        sink->stop();
    }
}

// Takes a millisecond for each record.
struct slow_backend
    : boost::log::sinks::basic_formatted_sink_backend<char, boost::log::sinks::synchronized_feeding> {
    void consume(const boost::log::record_view&, const string_type&)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

TEST(AsynchronousSink, ALoggingThreadWaitsForRoomWhenTheQueueIsFull)
{
    using slow_sink              = log::internal::windows::asynchronous_sink<slow_backend>;
    const std::uint64_t previous = log::internal::queue_limit_bytes();
    log::internal::set_queue_limit_bytes(32 * 1024); // about 60 records of the estimated size
    auto sink = slow_sink::create(boost::make_shared<slow_backend>());
    boost::log::core::get()->add_sink(sink);
    std::uint64_t most = 0;
    for (int i = 0; i < 400; ++i) {
        zrfl_test::log_to_domain("any", "record");
        most = std::max(most, sink->unwritten());
    }
    boost::log::core::get()->remove_sink(sink);
    log::internal::set_queue_limit_bytes(previous);
    EXPECT_LE(most, 64u) << "the queue grew past its limit";
    EXPECT_EQ(sink->flush_until(std::chrono::steady_clock::now() + std::chrono::seconds(10)), 0u)
        << "nothing was dropped";
    sink->stop();
}

} // namespace
