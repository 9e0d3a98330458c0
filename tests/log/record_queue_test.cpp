// The record queue's promise that enqueueing allocates only while the queue grows to its largest
// size so far: rounds of the same size, once the queue has come round to its room, allocate nothing.
#include <gtest/gtest.h>

#include <vector>

#include <boost/log/attributes/attribute_set.hpp>

#include "../support/counting_allocator.hpp"
#include "../support/log_records.hpp"
#include "fl/log/record_queue.hpp"

namespace {

namespace log = foundation::core::log;

class queue final : public log::internal::record_queue {
public:
    using record_queue::enqueue;
    using record_queue::try_dequeue;
};

TEST(RecordQueue, RoundsOfOneSizeAllocateNothingOnceTheRoomIsThere)
{
    const zrfl_test::record_maker maker;
    std::vector<boost::log::record_view> records;
    for (int i = 0; i < 300; ++i)
        records.push_back(maker.make(boost::log::attribute_set(), "a record"));
    queue fifo;
    boost::log::record_view taken;
    for (int round = 0; round < 6; ++round) {
        int allocations = -1;
        {
            const zrfl_test::counting_allocations count;
            for (const auto& record : records)
                fifo.enqueue(record);
            allocations = count.allocations();
        }
        int written = 0;
        while (fifo.try_dequeue(taken))
            ++written;
        ASSERT_EQ(written, 300);
        if (round >= 3) {
            EXPECT_EQ(allocations, 0) << "round " << round;
        }
    }
}

} // namespace
