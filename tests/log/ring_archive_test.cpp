// The ring written as an archive of records and replayed: what is written, what replay logs (here
// and in another process), and the archives it refuses.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include <boost/archive/archive_exception.hpp>
#include <boost/filesystem.hpp>
#include <boost/log/attributes/constant.hpp>
#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/unlocked_frontend.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_channel_logger.hpp>
#include <boost/make_shared.hpp>

#include "fl/log/record_serialization.hpp"
#include "fl/log/ring_archive.hpp"
#include "fl/log/windows/admin_impl.hpp"
#include "log_domains.hpp"

namespace {

namespace log = foundation::core::log;
using boost::archive::archive_exception;
using log::logging_event_types;
using log::internal::attribute_value_variant;

// kept_records filters on this name, and log_records and the busy writers tag their records with
// it. The two sides must agree, or the sink would keep nothing and the counts below would fail.
const char diagnostic[] = "fl::log::diagnostic";

// Keeps the records the core hands it: those of the default domain, or every record.
class kept_records {
public:
    // Tests pass true when they expect records without attributes, which carry no domain to filter
    // on, or when they must show that nothing at all was logged.
    explicit kept_records(bool every_record = false) : sink_(boost::make_shared<sink_type>())
    {
        if (!every_record)
            sink_->set_filter(log::local::domain_filter(diagnostic));
        // The filter is set before the sink joins the core, so no record can slip past it in
        // between.
        boost::log::core::get()->add_sink(sink_);
    }
    // The core shares ownership of the sink, so dropping sink_ alone would leave it registered and
    // still collecting during later tests.
    ~kept_records() { boost::log::core::get()->remove_sink(sink_); }
    // A copy would remove the same sink a second time, and the first of the two to go would
    // silence the other.
    kept_records(const kept_records&)            = delete;
    kept_records& operator=(const kept_records&) = delete;

    std::vector<boost::log::record_view> take()
    {
        std::vector<boost::log::record_view> taken;
        // The pointer from locked_backend() holds the frontend's lock until the end of this
        // statement, so the swap cannot race with consume. The backend is left empty, so the next
        // take() returns only what was logged since; tests use this to tell logged records from
        // replayed ones.
        taken.swap(sink_->locked_backend()->records);
        return taken;
    }

private:
    // synchronized_feeding makes the frontend call consume for one record at a time, which is why
    // push_back needs no lock of its own.
    struct backend : boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
        std::vector<boost::log::record_view> records;
        void consume(const boost::log::record_view& record) { records.push_back(record); }
    };
    using sink_type = boost::log::sinks::synchronous_sink<backend>;

    boost::shared_ptr<sink_type> sink_;
};

// Takes every record and keeps none, so that every record read from an archive is opened.
class accepting_everything {
public:
    accepting_everything() : sink_(boost::make_shared<sink_type>())
    {
        // With no filter set, the core finds a taker for any record, including one without
        // attributes.
        boost::log::core::get()->add_sink(sink_);
    }
    ~accepting_everything() { boost::log::core::get()->remove_sink(sink_); }
    accepting_everything(const accepting_everything&)            = delete;
    accepting_everything& operator=(const accepting_everything&) = delete;

private:
    // unlocked_sink takes no lock, so it demands a backend that allows concurrent feeding. Several
    // threads may be in consume at once, which is harmless only as long as it touches no state.
    struct backend : boost::log::sinks::basic_sink_backend<boost::log::sinks::concurrent_feeding> {
        void consume(const boost::log::record_view&) {}
    };
    using sink_type = boost::log::sinks::unlocked_sink<backend>;

    boost::shared_ptr<sink_type> sink_;
};

// Extraction is by exact type: an attribute that is absent or holds another type gives "(none)".
// Comparing these texts therefore also checks that the type survived, not just the printed value.
template <class T>
std::string text_of(const boost::log::record_view& record, const char* name)
{
    const auto value = boost::log::extract<T>(name, record);
    if (!value)
        return "(none)";
    std::ostringstream text;
    text << *value;
    return text.str();
}

// Every attribute a record of the default domain carries, with its type.
std::string describe(const boost::log::record_view& record)
{
    using namespace log::internal;
    // The closing count catches an attribute that is not among the nine named here, such as one
    // added twice under another name during replay.
    return "LineID=" + text_of<std::uint32_t>(record, "LineID") +
           " TimeStamp=" + text_of<boost::posix_time::ptime>(record, "TimeStamp") +
           " ThreadID=" + text_of<thread_id>(record, "ThreadID") +
           " ProcessID=" + text_of<process_id>(record, "ProcessID") +
           " Channel=" + text_of<std::string>(record, "Channel") +
           " Severity=" + text_of<logging_event_types>(record, "Severity") +
           " Message=" + text_of<std::string>(record, "Message") +
           " Indentation=" + text_of<std::int64_t>(record, "Indentation") +
           " domain=" + text_of<std::string>(record, "tarnwick::domain") +
           " count=" + std::to_string(record.attribute_values().size());
}

// An administrator with a ring of `capacity` records.
class RingArchive : public ::testing::Test {
protected:
    // The fixture is built anew for each test, so no test starts with the ring of the one before.
    boost::shared_ptr<log::internal::windows::admin_impl> admin =
        log::internal::windows::make_administrator_without_environment();

    void make_ring(std::uint64_t capacity)
    {
        // The capacity comes first, so that the ring is enabled with the size the test asked for.
        admin->set_ring_buffer_capacity(capacity);
        admin->enable_ring_buffer();
    }

    // Logs "R<from>" to "R<to>" into the default domain on a thread of their own, each with the
    // indentation of its number.
    static void log_records(int from, int to)
    {
        // The records get a thread identifier that differs from the replaying thread's, so a
        // replay that stamped its own identifier would show. The join means that all records are
        // logged when this returns.
        std::thread([from, to] {
            boost::log::sources::severity_channel_logger<logging_event_types, std::string> logger(
                boost::log::keywords::channel = "archive::test");
            logger.add_attribute("tarnwick::domain",
                                 boost::log::attributes::constant<std::string>(diagnostic));
            for (int i = from; i <= to; ++i) {
                boost::log::attributes::constant<std::int64_t> indentation(i);
                // add_attribute does not replace an attribute of the same name. Without the
                // removal after each record, R2 and later would still carry the indentation of R1.
                auto added = logger.add_attribute("Indentation", indentation);
                BOOST_LOG_SEV(logger, logging_event_types::warning) << "R" << i;
                logger.remove_attribute(added.first);
            }
        }).join();
    }

    std::string archive()
    {
        // An empty result means that nothing was written, since even an archive of zero records
        // has a header and a count.
        std::ostringstream stream;
        admin->serialize_ring_buffer(stream);
        return stream.str();
    }

    void replay(const std::string& bytes)
    {
        // Whatever replay throws passes through to the caller, which checks the archive error's
        // code.
        std::istringstream stream(bytes);
        admin->replay(stream);
    }
};

TEST_F(RingArchive, WithoutARingNothingIsWrittenAndReplayingThatFailsInTheHeader)
{
    EXPECT_EQ(archive(), "");
    make_ring(3);
    log_records(1, 2);
    // Two records are in the ring by now, so the empty archive below shows that disabling drops
    // them rather than that none were logged.
    admin->disable_ring_buffer();
    EXPECT_EQ(archive(), "") << "nothing, not even a header, once the ring is gone";

    kept_records kept;
    try {
        replay("");
        FAIL() << "an empty archive was accepted";
    } catch (const archive_exception& error) {
        EXPECT_EQ(error.code, archive_exception::input_stream_error);
    }
    EXPECT_TRUE(kept.take().empty());
}

TEST_F(RingArchive, ReplayLogsTheRingsRecordsOldestFirstWithEveryAttribute)
{
    // With room for three, five logged records leave R3 to R5: first_kept is 3, and 5 - 3 + 1 = 3
    // are replayed. Two or three logged records all stay.
    const struct {
        int logged;
        int first_kept;
    } cases[] = {{2, 1}, {3, 1}, {5, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        // The old administrator is released before its successor is made; a plain assignment would
        // have both alive for a moment.
        admin.reset();
        admin = log::internal::windows::make_administrator_without_environment();
        make_ring(3);
        kept_records kept;
        log_records(1, c.logged);
        // Taking the originals empties the sink, so the next take() holds the replayed records
        // alone.
        const std::vector<boost::log::record_view> logged = kept.take();
        ASSERT_EQ(logged.size(), std::size_t(c.logged));
        const std::string bytes = archive();

        replay(bytes);
        const std::vector<boost::log::record_view> replayed = kept.take();
        ASSERT_EQ(replayed.size(), std::size_t(c.logged - c.first_kept + 1));
        // Numbers start at 1 and indexes at 0: with first_kept 3, replayed[0] is compared with
        // logged[2], which is R3.
        for (std::size_t i = 0; i < replayed.size(); ++i)
            EXPECT_EQ(describe(replayed[i]), describe(logged[std::size_t(c.first_kept - 1) + i]))
                << "the archived values win over the replaying thread's and the core's";

        // The replayed records went into the ring too: it now ends with them again.
        std::istringstream again(archive());
        // After two logged records the ring saw R1 R2 R1 R2 and keeps R2 R1 R2, so it holds three
        // records in every case. Reading needs kept still registered, because the core opens a
        // record only if a sink accepts it.
        auto records = log::internal::read_archive_records(*boost::log::core::get(), again);
        ASSERT_EQ(records.size(), 3u);
        EXPECT_EQ(text_of<std::string>(records.back().lock(), "Message"), "R" + std::to_string(c.logged));
    }
}

TEST_F(RingArchive, ABusySlotIsWrittenAsARecordWithoutAttributes)
{
    make_ring(3);
    log_records(1, 3);
    std::string bytes;
    {
        // Slot 1 holds R2, the middle record of a full ring. The hold ends with the block, before
        // replay writes into the ring again.
        log::internal::memory_buffer_slot_hold hold(*admin->ring_backend(), 1);
        ASSERT_TRUE(hold.held());
        bytes = archive();
    }
    // The filter is off because the record from the busy slot has no domain and would otherwise be
    // missing from the count.
    kept_records every(true);
    replay(bytes);
    const std::vector<boost::log::record_view> replayed = every.take();
    ASSERT_EQ(replayed.size(), 3u);
    EXPECT_EQ(text_of<std::string>(replayed[0], "Message"), "R1");
    EXPECT_EQ(text_of<std::string>(replayed[2], "Message"), "R3");
    // The empty record has only what the replaying core adds: its four global attributes.
    EXPECT_EQ(replayed[1].attribute_values().size(), 4u);
    EXPECT_EQ(text_of<std::string>(replayed[1], "Message"), "(none)");
    EXPECT_NE(text_of<log::internal::thread_id>(replayed[1], "ThreadID"),
              text_of<log::internal::thread_id>(replayed[0], "ThreadID"))
        << "the replaying thread's own identifier";
}

TEST_F(RingArchive, ArchivesWrittenWhileThreadsLogHoldWholeRecordsOrEmptyOnes)
{
    make_ring(16);
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    // The writers log without pause, so archives are taken while slots are being overwritten.
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&stop] {
            while (!stop.load())
                zrfl_test::log_to_domain(diagnostic, "busy");
        });
    accepting_everything sink;
    for (int i = 0; i < 50; ++i) {
        std::istringstream stream(archive());
        const auto records = log::internal::read_archive_records(*boost::log::core::get(), stream);
        EXPECT_LE(records.size(), 16u);
        for (const auto& record : records) {
            const auto& values = record.attribute_values();
            // A record with a message but no channel, or with either of them twice, counts as cut.
            // One without a message stands for a slot that was busy when the archive was written.
            const bool whole   = values.count("Message") == 1 && values.count("Channel") == 1;
            EXPECT_TRUE(whole || values.count("Message") == 0) << "a record cut in half";
        }
    }
    // The flag must be set and the writers joined before the vector goes, as destroying a running
    // std::thread ends the process. This is why the loop above uses EXPECT and not ASSERT, which
    // would return early.
    stop = true;
    for (auto& writer : writers)
        writer.join();
}

TEST_F(RingArchive, AnArchiveReplayedInAnotherProcessKeepsItsThreadAndProcessIdentifiers)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child re-runs this test from the start: it reads the file its parent wrote.
    const bool in_child    = !GTEST_FLAG_GET(internal_run_death_test).empty();
    // Parent and child arrive at one name because the child asks for its parent's process
    // identifier. A name from its own identifier would point to a file that nobody wrote.
    const std::string path = (boost::filesystem::temp_directory_path() /
                              ("zrfl-archive-" + std::to_string(in_child ? ::getppid() : ::getpid())))
                                 .string();
    std::string expected;
    // The child must skip this part: it would overwrite the file with records that carry its own
    // identifiers.
    if (!in_child) {
        make_ring(3);
        kept_records kept;
        log_records(1, 2);
        for (const auto& record : kept.take())
            expected += text_of<log::internal::thread_id>(record, "ThreadID") + ' ' +
                        text_of<log::internal::process_id>(record, "ProcessID") + '\n';
        // The temporary stream is closed at the end of this statement, so the whole archive is on
        // disk before the child is started.
        std::ofstream(path, std::ios::binary) << archive();
    }
    EXPECT_EXIT(
        {
            kept_records kept;
            std::ifstream file(path, std::ios::binary);
            admin->replay(file);
            for (const auto& record : kept.take())
                std::fprintf(stderr, "%s %s\n", text_of<log::internal::thread_id>(record, "ThreadID").c_str(),
                             text_of<log::internal::process_id>(record, "ProcessID").c_str());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^" + expected + "$");
    // Only the parent gets here, since the child exits inside the statement above.
    boost::filesystem::remove(path);
}

TEST_F(RingArchive, WithoutACoreReplayReadsAndPushesNothing)
{
    make_ring(3);
    log_records(1, 2);
    const std::string bytes = archive();
    // The child repeats the test up to the death test, so it too has logged, archived and shut
    // down before it replays.
    admin->shutdown();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A position of 0 shows that not one byte was consumed. It also shows that the stream has not
    // failed, as tellg would then return -1.
    EXPECT_EXIT(
        {
            kept_records every(true);
            std::istringstream stream(bytes);
            admin->replay(stream);
            std::fprintf(stderr, "records %zu, read %d\n", every.take().size(),
                         static_cast<int>(stream.tellg()));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^records 0, read 0\n$");
}

TEST_F(RingArchive, AForkedChildReplaysNothingThroughItsParentsSinks)
{
    make_ring(3);
    log_records(1, 2);
    const std::string bytes = archive();
    // The sink is registered before the fork, so the child inherits a working copy of it that
    // would collect anything replay logged.
    kept_records kept;
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        std::istringstream stream(bytes);
        admin->replay(stream);
        // _Exit skips the exit handlers and static destructors that the child copied from its
        // parent. Code 3 tells a logged record apart from a clean end.
        std::_Exit(kept.take().empty() ? 0 : 3);
    }
    // A failed fork gives -1, and kill(-1, SIGKILL) below would reach every process the user may
    // signal.
    ASSERT_GT(child, 0);
    int status = 0;
    bool ended = false;
    // A fork copies only the calling thread, so a lock held by another thread at that moment would
    // stay locked in the child. The wait is therefore bounded: 10000 polls with a pause of one
    // millisecond, about ten seconds.
    for (int waited = 0; waited < 10000 && !(ended = ::waitpid(child, &status, WNOHANG) == child); ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A child that hangs is killed and then reaped with a blocking wait, so that it does not
    // outlive the test.
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        FAIL() << "the child did not end";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child logged through inherited sinks";
}

TEST_F(RingArchive, AStreamThatRefusesOutputGetsTheArchiveErrorAndTheRingStaysWhole)
{
    make_ring(3);
    log_records(1, 2);
    // The base class has no put area, so each write ends in overflow, and eof makes it fail
    // without an exception from the buffer itself.
    struct refusing_buffer : std::streambuf {
        int_type overflow(int_type) override { return traits_type::eof(); }
    } refusing;
    std::ostream refused(&refusing);
    try {
        admin->serialize_ring_buffer(refused);
        FAIL() << "the refusal was not reported";
    } catch (const archive_exception& error) {
        EXPECT_EQ(error.code, archive_exception::output_stream_error);
    }
    std::ostringstream text;
    // The dump marks a slot it cannot read as LOST, so one still held after the failed write would
    // show up here.
    admin->dump_ring_buffer(text);
    EXPECT_EQ(text.str().find("LOST"), std::string::npos) << "every slot was released:\n" << text.str();
    EXPECT_NE(archive(), "") << "and the administrator's mutex";
}

TEST_F(RingArchive, AStreamWithoutABufferIsAnArchiveErrorBothWays)
{
    make_ring(3);
    log_records(1, 1);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::ostream out(nullptr);
            std::istream in(nullptr);
            for (int way = 0; way < 2; ++way) {
                // Each direction has its own try, so that the error from writing does not keep the
                // replay from running. A direction that throws nothing prints nothing, and the
                // expected pair of codes is then incomplete.
                try {
                    if (way == 0)
                        admin->serialize_ring_buffer(out);
                    else
                        admin->replay(in);
                } catch (const archive_exception& error) {
                    std::fprintf(stderr, "%d ", static_cast<int>(error.code));
                }
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "^" + std::to_string(archive_exception::output_stream_error) + ' ' +
            std::to_string(archive_exception::input_stream_error) + " $");
}

// The bytes of a little-endian 64-bit number.
std::string le64(std::uint64_t value)
{
    std::string bytes(8, '\0');
    // The lowest byte comes first: 258 is 0x0102 and gives the bytes 2, 1 and six zeros.
    for (int i = 0; i < 8; ++i)
        bytes[std::size_t(i)] = static_cast<char>(value >> (8 * i));
    return bytes;
}

// A valid archive of R1 to R3 to take apart.
class RefusedArchive : public RingArchive {
protected:
    void SetUp() override
    {
        make_ring(3);
        log_records(1, 3);
        bytes_ = archive();
        std::ostringstream empty;
        log::internal::ring_archive_writer(empty).write_count(0);
        // An archive of no records ends in its eight-byte count, so what precedes it is the
        // header. That includes the two identifier sizes, at header_size_ - 2 for threads and
        // header_size_ - 1 for processes.
        header_size_ = empty.str().size() - 8;
    }

    // Where `what` starts for the last time in the archive.
    std::size_t last(const std::string& what) const
    {
        // Names such as "Message" occur in each record; the last one belongs to R3, so a reader
        // has already met two good records when it comes to the damage.
        const std::size_t at = bytes_.rfind(what);
        EXPECT_NE(at, std::string::npos);
        return at == std::string::npos ? 0 : at;
    }
    std::string patched(std::size_t at, const std::string& with) const
    {
        // Bytes are overwritten and not inserted, so later offsets stay valid as long as the
        // replacement ends within the archive.
        return std::string(bytes_).replace(at, with.size(), with);
    }

    // Replaying `bytes` throws the archive error `code` and logs nothing; its text.
    std::string refused(const std::string& bytes, archive_exception::exception_code code)
    {
        kept_records every(true);
        // This marker survives only if replay does not throw, which the check after the try turns
        // into a failure.
        std::string text = "(accepted)";
        try {
            replay(bytes);
        } catch (const archive_exception& error) {
            EXPECT_EQ(error.code, code) << error.what();
            text = error.what();
        }
        EXPECT_NE(text, "(accepted)");
        EXPECT_TRUE(every.take().empty()) << "records were logged from a refused archive";
        return text;
    }

    std::string bytes_;
    std::size_t header_size_ = 0;
};

TEST_F(RefusedArchive, EveryTruncationIsRefusedAndLogsNoRecordOfWhatCameBefore)
{
    // The ten bytes are the two sizes, 8 and 8, and the count 3. This confirms the header_size_
    // from SetUp that other tests patch by.
    ASSERT_EQ(bytes_.substr(header_size_ - 2, 10), std::string("\x08\x08", 2) + le64(3))
        << "the identifier sizes after Boost's header, then the record count";
    // In a child: Boost's header check asserts in a debug build on a header cut before its version.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            kept_records every(true);
            for (std::size_t size = 0; size < bytes_.size(); ++size) {
                try {
                    replay(bytes_.substr(0, size));
                    std::fprintf(stderr, "%zu bytes accepted\n", size);
                } catch (const archive_exception& error) {
                    // Other codes are reported as well, since a cut must look like the end of
                    // input and not like a foreign header.
                    if (error.code != archive_exception::input_stream_error)
                        std::fprintf(stderr, "%zu bytes: %s\n", size, error.what());
                }
                // A cut within R3 leaves R1 and R2 complete, yet neither may be logged. take()
                // empties the sink at each size, so a leak is reported for the size that caused
                // it.
                if (!every.take().empty())
                    std::fprintf(stderr, "%zu bytes: records logged\n", size);
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^$");
}

TEST_F(RefusedArchive, LengthsBeyondTheInputAreRefusedBeforeAnythingIsSizedFromThem)
{
    const std::size_t message = last(le64(2) + "R3");
    const std::size_t name    = last(le64(7) + "Message");
    // The lengths run from one that could be allocated to ones that could not. Adding an offset to
    // the largest would wrap around, so a bounds check written as a sum would let it pass.
    const struct {
        std::size_t at;
        std::uint64_t length;
    } cases[] = {
        {message, std::uint64_t(1) << 30}, {message, std::uint64_t(1) << 62}, {message, ~std::uint64_t(0)},
        {name, std::uint64_t(1) << 40},    {0, std::uint64_t(1) << 61}, // Boost's signature
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        refused(patched(c.at, le64(c.length)), archive_exception::input_stream_error);
    }
}

TEST_F(RefusedArchive, AOneGibibyteLengthInASmallArchiveTakesNoGibibyte)
{
    // Only the length changes; the text behind it is still two bytes. The child compares its peak
    // resident size, which Linux gives in kibibytes, before and after: filling a buffer of the
    // claimed size would add 1024 MiB against the 16 allowed.
    const std::string claim = patched(last(le64(2) + "R3"), le64(std::uint64_t(1) << 30));
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            rusage before{};
            rusage after{};
            ::getrusage(RUSAGE_SELF, &before);
            try {
                replay(claim);
            } catch (const archive_exception&) {
                std::fprintf(stderr, "refused\n");
            }
            ::getrusage(RUSAGE_SELF, &after);
            const long grown_mib = (after.ru_maxrss - before.ru_maxrss) / 1024;
            std::fprintf(stderr, "%s\n", grown_mib < 16 ? "small" : std::to_string(grown_mib).c_str());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^refused\nsmall\n$");
}

TEST_F(RefusedArchive, AnUnknownValueTypeIsRefusedWithItsNumber)
{
    // The type number follows the name: 8 bytes of length plus the 7 of "Message" make 15.
    const std::size_t index = last(le64(7) + "Message") + 15;
    ASSERT_EQ(bytes_.substr(index, 4), std::string("\x05\0\0\0", 4)) << "the message is a string";
    EXPECT_NE(refused(patched(index, std::string("\x07\0\0\0", 4)), archive_exception::input_stream_error)
                  .find("unknown attribute value type 7"),
              std::string::npos);
    // Four bytes of 0xff read as -1, so the number is signed and a check against the upper bound
    // alone would miss it.
    EXPECT_NE(
        refused(patched(index, std::string("\xff\xff\xff\xff", 4)), archive_exception::input_stream_error)
            .find("unknown attribute value type -1"),
        std::string::npos);
}

TEST_F(RefusedArchive, AHeaderOfAnotherKindOrOtherIdentifierSizesIsRefused)
{
    // The signature's length fills the first eight bytes, so offset 8 is its first letter.
    refused(patched(8, "X"), archive_exception::invalid_signature);
    EXPECT_NE(refused(patched(header_size_ - 2, "\x04"), archive_exception::incompatible_native_format)
                  .find("thread identifier size"),
              std::string::npos);
    EXPECT_NE(refused(patched(header_size_ - 1, "\x04"), archive_exception::incompatible_native_format)
                  .find("process identifier size"),
              std::string::npos);
}

// The last time stamp: where its date's eight digits start (after their length), then come the
// time of day's "special" flag and its hours, minutes, seconds and fractional seconds.
class RefusedTime : public RefusedArchive {
protected:
    void SetUp() override
    {
        RefusedArchive::SetUp();
        // The length 8 can occur elsewhere too, so a match counts only if a plausible year
        // follows. The last match wins, which is the time stamp of R3. The size check makes sure
        // that the flag after the eight digits exists.
        for (std::size_t at = bytes_.find(le64(8)); at != std::string::npos;
             at             = bytes_.find(le64(8), at + 1))
            if (bytes_.size() > at + 17 && bytes_.substr(at + 8, 4) >= "1970" &&
                bytes_.substr(at + 8, 4) <= "9999")
                date_ = at + 8;
        ASSERT_NE(date_, 0u);
        ASSERT_EQ(bytes_[date_ + 8], '\0') << "not special";
    }
    std::size_t flag() const { return date_ + 8; }
    // Each field has eight bytes after the one-byte flag: hours start at date_ + 9, minutes at
    // date_ + 17, seconds at date_ + 25 and the fraction at date_ + 33.
    std::size_t field(int i) const { return date_ + 9 + 8 * std::size_t(i); }

    std::size_t date_ = 0;
};

TEST_F(RefusedTime, ABooleanOtherThanZeroOrOneIsRefused)
{
    const std::string flag_2 = patched(flag(), "\x02");
    // In a child: Boost's own reading asserts on such a byte in a debug build.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A failed EXPECT inside refused() stays in the child, so it is turned into exit code 1 for
    // the parent to see.
    EXPECT_EXIT(
        {
            std::fprintf(stderr, "%s\n", refused(flag_2, archive_exception::input_stream_error).c_str());
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "^input stream error-boolean other than 0 or 1\n$");
}

TEST_F(RefusedTime, ATimeOfDayBeyondItsDayIsRefused)
{
    // Each value lies just past an end of its field's range, except for 2^62 hours, which would
    // overflow when converted to microseconds. A fraction of 1000000 is a whole second.
    const struct {
        int field;
        std::int64_t value;
    } cases[] = {{0, 24}, {0, -1}, {0, std::int64_t(1) << 62}, {1, 60}, {2, 60}, {3, 1000000}, {3, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        SCOPED_TRACE(c.value);
        EXPECT_NE(refused(patched(field(c.field), le64(std::uint64_t(c.value))),
                          archive_exception::input_stream_error)
                      .find("time of day out of range"),
                  std::string::npos);
    }
    // The largest time of day is read, and written again.
    kept_records every(true);
    // The four fields lie next to each other, so one patch of 32 bytes sets them all.
    replay(patched(field(0), le64(23) + le64(59) + le64(59) + le64(999999)));
    const auto replayed = every.take();
    ASSERT_EQ(replayed.size(), 3u);
    // The date, as in "2026-Dec-31", and the space after it take 12 characters.
    EXPECT_EQ(text_of<boost::posix_time::ptime>(replayed[2], "TimeStamp").substr(12), "23:59:59.999999");
}

TEST(ArchiveEntry, EachValueKeepsItsTypeAndWideTextBecomesUtf8)
{
    namespace attrs = boost::log::attributes;
    const boost::posix_time::ptime time(boost::gregorian::date(2026, 12, 31),
                                        boost::posix_time::hours(23) + boost::posix_time::microseconds(5));
    // Wide text comes back as narrow text, so it does not round-trip. A lone surrogate and a
    // number beyond the last code point each become U+FFFD, the bytes ef bf bd. Types the variant
    // lacks, here double and int, give an empty string.
    const struct {
        boost::log::attribute attribute;
        attribute_value_variant expected;
        bool round_trips;
    } cases[] = {
        {attrs::constant<std::uint32_t>(7), std::uint32_t(7), true},
        {attrs::constant<std::int64_t>(-3), std::int64_t(-3), true},
        {attrs::constant<boost::posix_time::ptime>(time), time, true},
        {attrs::constant<log::internal::thread_id>(log::internal::thread_id(42)),
         log::internal::thread_id(42), true},
        {attrs::constant<log::internal::process_id>(log::internal::process_id(43)),
         log::internal::process_id(43), true},
        {attrs::constant<std::string>("text"), std::string("text"), true},
        {attrs::constant<logging_event_types>(logging_event_types::error), logging_event_types::error, true},
        {attrs::constant<std::wstring>(L"wide \u00e9\u20ac\U0001F600"),
         std::string("wide \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"), false},
        {attrs::constant<std::wstring>(std::wstring{wchar_t(0xd800), wchar_t(0x110000), L'a'}),
         std::string("\xef\xbf\xbd\xef\xbf\xbd"
                     "a"),
         false},
        {attrs::constant<double>(1.5), std::string(), false},
        {attrs::constant<int>(5), std::string(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.which());
        const auto entry = log::internal::make_serializable_attribute("name", c.attribute.get_value());
        EXPECT_EQ(entry.name, "name");
        EXPECT_TRUE(entry.value == c.expected);
        if (c.round_trips) {
            // The value goes back through an attribute and is converted once more; had the
            // attribute another type, the second conversion would end in a different alternative
            // or in an empty string.
            const auto again = log::internal::make_serializable_attribute(
                "again", log::internal::variant_to_attribute(entry.value).get_value());
            EXPECT_TRUE(again.value == c.expected) << "the constant attribute has the alternative's type";
        }
    }
}

} // namespace
