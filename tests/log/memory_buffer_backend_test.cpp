// The in-memory ring of records: order and size, held slots, its text dump, the allocation bound,
// and many writers at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include <boost/log/attributes/value_extraction.hpp>

#include "../support/cold_calls.hpp"
#include "fl/log/memory_buffer_backend.hpp"
#include "log_records.hpp"
#include "sanitizers.hpp"

namespace {

namespace log = foundation::core::log;
using log::internal::memory_buffer_backend;
using log::internal::memory_buffer_slot_hold;

// The line a dump prints in place of a record when it cannot show the slot; it must match the
// backend's text exactly, or dumped_messages() would return its last word instead of "LOST".
const char lost[] = "**** EVENT LOST!! ****";

// Records with a message and an "id", made before the code under test runs.
class Ring : public ::testing::Test {
protected:
    boost::log::record_view record(const std::string& message, int id = 0) const
    {
        boost::log::attribute_set attributes;
        attributes.insert("id", zrfl_test::constant(id));
        return maker_.make(attributes, message);
    }

    // Logs the records "R<from>" to "R<to>".
    void log_records(memory_buffer_backend& ring, int from, int to) const
    {
        // Both ends are included. The helper does not learn whether a record was dropped, so tests
        // that care read lost_count() afterwards.
        for (int i = from; i <= to; ++i)
            ring.consume(record("R" + std::to_string(i)));
    }

    // Each line of the text dump shortened to its last word (the message), or "LOST".
    static std::vector<std::string> dumped_messages(memory_buffer_backend& ring)
    {
        std::ostringstream text;
        ring.write_text(text);
        std::vector<std::string> messages;
        std::istringstream lines(text.str());
        // Messages must hold no space, since only the text after the last one is kept. In a line
        // without a space rfind gives npos, and npos + 1 wraps to 0, so the whole line is kept.
        for (std::string line; std::getline(lines, line);)
            messages.push_back(line == lost ? "LOST" : line.substr(line.rfind(' ') + 1));
        EXPECT_TRUE(text.str().empty() || text.str().back() == '\n');
        return messages;
    }

    zrfl_test::record_maker maker_;
};

// Returns -1 for a record without an "id", a value the tests never assign. The view must not be
// empty, so callers test it first.
int id_of(const boost::log::record_view& record)
{
    return boost::log::extract_or_default<int>("id", record.attribute_values(), -1);
}

TEST_F(Ring, KeepsTheLatestRecordsOldestFirst)
{
    using messages = std::vector<std::string>;
    // With three slots, record Rn goes to slot (n - 1) % 3. After seven records slot 0 holds R7,
    // slot 1 R5 and slot 2 R6, so a dump that starts at the oldest reads slots 1, 2, 0: R5, R6,
    // R7.
    const struct {
        int records;
        messages dumped;
    } cases[] = {
        {0, {}},
        {2, {"R1", "R2"}},
        {3, {"R1", "R2", "R3"}},
        {4, {"R2", "R3", "R4"}},
        {5, {"R3", "R4", "R5"}},
        {7, {"R5", "R6", "R7"}},
        {9, {"R7", "R8", "R9"}},
    };
    for (const auto& c : cases) {
        memory_buffer_backend ring(3);
        log_records(ring, 1, c.records);
        EXPECT_EQ(dumped_messages(ring), c.dumped) << c.records << " records";
        EXPECT_EQ(ring.size(), c.dumped.size()) << c.records << " records";
        EXPECT_EQ(ring.lost_count(), 0u);
    }
}

TEST_F(Ring, AOneSlotRingKeepsTheLastRecord)
{
    memory_buffer_backend ring(1);
    log_records(ring, 1, 4);
    EXPECT_THAT(dumped_messages(ring), ::testing::ElementsAre("R4"));
    EXPECT_EQ(ring.size(), 1u);
}

TEST_F(Ring, TheExchangeGivesBackTheDisplacedRecordOrKeepsADroppedOne)
{
    memory_buffer_backend ring(2);
    const auto r1 = record("R1", 1), r2 = record("R2", 2), r3 = record("R3", 3), r4 = record("R4", 4);
    boost::log::record_view in = r1;
    EXPECT_TRUE(ring.ring_slot_exchange(in));
    EXPECT_FALSE(in) << "a slot starts empty";
    in = r2;
    EXPECT_TRUE(ring.ring_slot_exchange(in));
    in = r3;
    // The third record wraps round to slot 0, where R1 has been since the first exchange.
    EXPECT_TRUE(ring.ring_slot_exchange(in));
    EXPECT_EQ(in, r1) << "the oldest record comes back";
    {
        // The fourth record is due in slot 1, so holding that slot forces the drop. The inner
        // scope ends the hold before the ring is used again.
        memory_buffer_slot_hold hold(ring, 1);
        ASSERT_TRUE(hold.held());
        in = r4;
        EXPECT_FALSE(ring.ring_slot_exchange(in));
        EXPECT_EQ(in, r4) << "a dropped record stays with the caller";
    }
    EXPECT_EQ(ring.lost_count(), 1u);
}

// A dropped record still uses up its turn: the write position moves past the held slot. R5 is lost
// in slot 1, the next record goes to slot 2, and the oldest entry is therefore R3 there. The size
// stays 3, because the slot that lost its record still counts.
TEST_F(Ring, AHeldSlotPrintsAsLostAndARecordIntoItIsDroppedUntilTheSlotIsWrittenAgain)
{
    memory_buffer_backend ring(3);
    log_records(ring, 1, 3);
    {
        memory_buffer_slot_hold hold(ring, 1);
        ASSERT_TRUE(hold.held());
        EXPECT_THAT(dumped_messages(ring), ::testing::ElementsAre("R1", "LOST", "R3"))
            << "a slot a writer holds while the dump reaches it";
        log_records(ring, 4, 5); // R4 into slot 0, R5 into the held slot 1
    }
    EXPECT_EQ(ring.lost_count(), 1u);
    EXPECT_EQ(ring.size(), 3u);
    // Dumping twice shows that a dump does not clear the lost mark; only a later record stored in
    // the slot does.
    for (int dump = 0; dump < 2; ++dump)
        EXPECT_THAT(dumped_messages(ring), ::testing::ElementsAre("R3", "R4", "LOST"))
            << "the slot that dropped R5 prints as lost in every dump";
    // R6, R7 and R8 go to slots 2, 0 and 1, so the last of them replaces the lost mark.
    log_records(ring, 6, 8);
    EXPECT_THAT(dumped_messages(ring), ::testing::ElementsAre("R6", "R7", "R8"));
    EXPECT_EQ(ring.lost_count(), 1u);
}

// A stream buffer that refuses every write by throwing.
class throwing_buffer : public std::streambuf {
protected:
    // The buffer sets up no put area, so single characters come here and longer runs go to xsputn;
    // both have to throw.
    int_type overflow(int_type) override { throw std::runtime_error("refused"); }
    std::streamsize xsputn(const char*, std::streamsize) override { throw std::runtime_error("refused"); }
};

TEST_F(Ring, ADumpThatThrowsReleasesTheSlotItWasWriting)
{
    memory_buffer_backend ring(2);
    log_records(ring, 1, 2);
    throwing_buffer refusing;
    std::ostream stream(&refusing);
    // Output functions of a stream catch what its buffer throws and set badbit. Only with badbit
    // in the exception mask is the original exception thrown on, so without this line write_text
    // would not see the runtime_error.
    stream.exceptions(std::ios::badbit);
    EXPECT_THROW(ring.write_text(stream), std::runtime_error);
    EXPECT_THAT(dumped_messages(ring), ::testing::ElementsAre("R1", "R2"));
    // R3 is due in slot 0, the one the failed dump was printing first. Had it stayed taken, R3
    // would be dropped and counted.
    log_records(ring, 3, 3);
    EXPECT_EQ(ring.lost_count(), 0u) << "a writer still gets the slot";
}

TEST_F(Ring, AVisitorThatThrowsLeavesTheSlotFree)
{
    memory_buffer_backend ring(2);
    log_records(ring, 1, 2);
    EXPECT_THROW(ring.visit([](bool, const boost::log::record_view&) { throw std::runtime_error("x"); }),
                 std::runtime_error);
    std::vector<bool> taken;
    // Each slot must be both taken and filled; a slot left held by the visit that threw would give
    // false here.
    ring.visit([&](bool t, const boost::log::record_view& r) { taken.push_back(t && r); });
    EXPECT_THAT(taken, ::testing::ElementsAre(true, true));
}

TEST(RingCapacity, BeyondWhatTheAllocatorCanCountIsALengthError)
{
    // 16-byte slots: the allocator counts at most 2^64 / 32 - 1 of them.
    for (const std::uint64_t capacity : {std::uint64_t(1) << 59, std::uint64_t(1) << 60, ~std::uint64_t(0)}) {
        try {
            memory_buffer_backend ring(capacity);
            // Reached only if the constructor accepts the capacity; an exception of another type
            // leaves the test and fails it too.
            ADD_FAILURE() << capacity;
        } catch (const std::length_error& error) {
            EXPECT_STREQ(error.what(), "get_next_capacity, allocator's max size reached") << capacity;
        }
    }
    // Just below the bound the size is countable and memory cannot hold it (AddressSanitizer ends
    // the process on a request that large instead of failing it).
    if (!zrfl_test::under_address_sanitizer) {
        // (2^59 - 1) slots of 16 bytes are 2^63 - 16 bytes: the count passes the length check and
        // the allocation itself fails.
        EXPECT_THROW(memory_buffer_backend((std::uint64_t(1) << 59) - 1), std::bad_alloc);
    }
}

// Logging into the ring copies a reference: no allocation, also in the cold case.
void log_twice_around(memory_buffer_backend& ring, const std::vector<boost::log::record_view>& records)
{
    // Two rounds of four records into three slots cover both cases: the first three writes fill
    // empty slots, the other five displace a record.
    for (int round = 0; round < 2; ++round)
        for (const auto& r : records)
            ring.consume(r);
    boost::log::record_view in = records.front();
    // No other thread uses the ring here, so a refused exchange is an error. Aborting also works
    // in the child process, where no test result is reported back.
    if (!ring.ring_slot_exchange(in))
        std::abort();
}

TEST_F(Ring, LoggingIntoTheRingAllocatesNothingOnANewThread)
{
    // The ring and the records are built outside the measured call, so their own allocations are
    // not counted.
    memory_buffer_backend ring(3);
    const std::vector<boost::log::record_view> records = {record("a"), record("b"), record("c"), record("d")};
    EXPECT_EQ(zrfl_test::allocations_on_a_new_thread([&] { log_twice_around(ring, records); }), 0);
}

TEST_F(Ring, LoggingIntoTheRingAllocatesNothingFirstInTheProcess)
{
    // The threadsafe style starts the test program anew for the child, so the ring's code has not
    // been warmed up by earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto first_calls = [this] {
        memory_buffer_backend ring(3);
        const std::vector<boost::log::record_view> records = {record("a"), record("b"), record("c"),
                                                              record("d")};
        zrfl_test::exit_with_allocations_of([&] { log_twice_around(ring, records); });
    };
    EXPECT_EXIT(first_calls(), ::testing::ExitedWithCode(0), "allocations=0");
}

// Eight writers wrap a small ring many times while a reader takes slots. Every record stored is
// given back exactly once, displaced by a later one, and every dropped record is counted.
TEST_F(Ring, ManyWritersLoseNoStoredRecordAndCountEveryDroppedOne)
{
    constexpr int writers = 8, per_writer = zrfl_test::under_thread_sanitizer ? 1500 : 4000;
    constexpr std::uint64_t capacity = 16;
    memory_buffer_backend ring(capacity);
    std::vector<std::vector<boost::log::record_view>> records(writers);
    // Ids run without repeats from 0 to writers * per_writer - 1, so a record given back twice or
    // never shows up when the sorted ids are compared.
    for (int w = 0; w < writers; ++w)
        for (int i = 0; i < per_writer; ++i)
            records[w].push_back(record("r", w * per_writer + i));

    // Each writer touches only its own element, so the tallies need no lock; they are read after
    // the threads are joined.
    std::vector<std::vector<int>> stored(writers), displaced(writers);
    std::vector<std::uint64_t> dropped(writers, 0);
    std::atomic<int> running{writers};
    std::atomic<bool> go{false};
    std::uint64_t visits = 0;
    std::thread reader([&] {
        while (running.load() != 0)
            ring.visit([&](bool taken, const boost::log::record_view& r) {
                // A slot that was not taken or is still empty is skipped before its id is read. A
                // negative id would mean a stored record arrived without its attribute.
                if (taken && r && id_of(r) < 0)
                    std::abort();
                ++visits;
            });
    });
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&, w] {
            // Writers wait until all of them have been started, so that they really compete for
            // slots.
            while (!go.load())
                std::this_thread::yield();
            for (const auto& r : records[w]) {
                boost::log::record_view in = r;
                if (!ring.ring_slot_exchange(in)) {
                    ++dropped[w];
                    continue;
                }
                stored[w].push_back(id_of(r));
                // An exchange into a slot that was still empty gives back nothing.
                if (in)
                    displaced[w].push_back(id_of(in));
            }
            --running;
        });
    go = true;
    for (auto& thread : threads)
        thread.join();
    // The reader must be gone before the flush below: a slot it held at that moment would make an
    // exchange fail. Joining it also makes visits readable here.
    reader.join();

    // Writing `capacity` more records without contention displaces everything the ring still holds.
    std::vector<int> all_stored, all_displaced;
    // Sixteen turns in a row reach each of the 16 slots once, so no flush record, with its id of
    // -2, is itself given back.
    for (std::uint64_t i = 0; i < capacity; ++i) {
        boost::log::record_view in = record("flush", -2);
        ASSERT_TRUE(ring.ring_slot_exchange(in));
        if (in)
            all_displaced.push_back(id_of(in));
    }
    std::uint64_t all_dropped = 0;
    for (int w = 0; w < writers; ++w) {
        all_stored.insert(all_stored.end(), stored[w].begin(), stored[w].end());
        all_displaced.insert(all_displaced.end(), displaced[w].begin(), displaced[w].end());
        all_dropped += dropped[w];
    }
    std::sort(all_stored.begin(), all_stored.end());
    std::sort(all_displaced.begin(), all_displaced.end());
    // Each attempt ended as stored or dropped, so with 4000 records per writer the two add up to
    // 32000.
    EXPECT_EQ(all_stored.size() + all_dropped, std::uint64_t(writers) * per_writer);
    EXPECT_EQ(ring.lost_count(), all_dropped);
    EXPECT_TRUE(all_stored == all_displaced)
        << "stored " << all_stored.size() << ", given back " << all_displaced.size();
    EXPECT_EQ(ring.size(), capacity);
    EXPECT_GT(visits, 0u);
}

} // namespace
