// Loggers and the testable administrator through the shared library, as clients use them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/make_shared.hpp>

#include "fl/log/diagnostic_logger.hpp"
#include "fl/log/testable_admin.hpp"

namespace {

namespace log = foundation::core::log;
using log::logging_event_types;

// Logs the way a client does, asking is_enabled before a record is opened. The unqualified
// is_enabled is found through the namespace of its arguments, so any logger type with such an
// overload works here.
template <class Logger>
void log_info(Logger& logger, const std::string& message)
{
    if (is_enabled(logger, logging_event_types::info))
        BOOST_LOG_SEV(logger, logging_event_types::info) << message;
}

// The test's view of the process's administrator; every test starts with nothing enabled.
class Loggers : public ::testing::Test {
protected:
    // The member initializers below have run before this body, so admin and captured are both set.
    // The administrator outlives each test, so the empty specification removes whatever the
    // previous test enabled.
    Loggers()
    {
        admin->set_enable_specification("fl::log::diagnostic", "");
        admin->capture_output(captured);
    }
    // The capture must be released through the same admin object that made it, because another
    // testable_admin does not know it. Otherwise the stream would stay attached after the test.
    ~Loggers() override { admin->release_output(captured); }

    std::string lines() const { return captured->str(); }

    boost::shared_ptr<log::detail::testable_admin> admin = log::detail::testable_admin::get();
    // Shared ownership lets a test and the administrator hold the stream at the same time.
    boost::shared_ptr<std::ostringstream> captured       = boost::make_shared<std::ostringstream>();
};

TEST_F(Loggers, ALoggerIsEnabledByItsDomainsSpecification)
{
    // Three of the four loggers exist before any specification is set and one is built after it,
    // so both ways of getting a word are covered: an update of living loggers and a lookup at
    // construction.
    log::diagnostic_logger unmatched("nowhere::channel");
    log::diagnostic_logger early("client::early");
    // Domains live as long as the process: a name of its own for each run keeps this one new.
    static int run               = 0;
    const std::string new_domain = "client::domain" + std::to_string(++run);
    log::diagnostic_logger other_domain(new_domain, "client::early");
    EXPECT_EQ(early.enable_mask().load(), 0u) << "an empty specification enables nothing";

    // Later matching entries win. client::early matches only the first entry and gets 8 + 256 =
    // 264; client::late matches both and ends with 512, not 264 or 776; nowhere::channel matches
    // neither. other_domain also has the channel client::early but stays at 0, since the
    // specification is set for another domain.
    admin->set_enable_specification("fl::log::diagnostic", "client::.*=info,warning;client::late=error");
    log::diagnostic_logger late("client::late");
    const struct {
        const log::diagnostic_logger* logger;
        std::uint32_t word;
    } cases[] = {{&unmatched, 0}, {&early, 8 | 256}, {&late, 512}, {&other_domain, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(c.logger->enable_mask().load(), c.word);
    EXPECT_TRUE(is_enabled(early, logging_event_types::warning));
    EXPECT_FALSE(is_enabled(early, logging_event_types::error));

    admin->set_enable_specification(new_domain, ".*=debug");
    EXPECT_EQ(other_domain.enable_mask().load(), 4u)
        << "a new domain enables its loggers when it gets a specification";
    // ElementsAre checks content and order: client::early is listed once although two loggers
    // carry it, and nowhere::channel is filtered out by the expression.
    EXPECT_THAT(admin->get_channels("client::.*"), ::testing::ElementsAre("client::early", "client::late"));
}

TEST_F(Loggers, AWideLoggerRegistersWithNarrowedNames)
{
    // The specification is narrow text while the logger's name is wide, so the word 1024 shows
    // that the name was converted before it was matched.
    admin->set_enable_specification("fl::log::diagnostic", "wide::one=critical");
    log::wdiagnostic_logger wide(L"wide::one");
    EXPECT_EQ(wide.enable_mask().load(), 1024u);
    EXPECT_THAT(admin->get_channels("wide::.*"), ::testing::ElementsAre("wide::one"));
}

TEST_F(Loggers, AnEnabledRecordIsACapturedLineBeforeTheCallReturns)
{
    admin->set_enable_specification("fl::log::diagnostic", "cap=all");
    log::diagnostic_logger logger("cap");
    log::diagnostic_logger silent("quiet");
    // This logger and the next share the channel name cap but not the domain. Both get a
    // specification of their own below, so what keeps their records out of the capture is the
    // domain and not a disabled kind.
    log::diagnostic_logger no_domain("", "cap");
    log::diagnostic_logger elsewhere("another", "cap");
    admin->set_enable_specification("another", ".*=all");
    admin->set_enable_specification("", ".*=all");
    // Drops what was captured during the setup, because the regex_match below has to match the
    // whole text and not just its last line.
    captured->str("");

    log_info(logger, "hello");
    EXPECT_TRUE(
        std::regex_match(lines(), std::regex("[0-9]{8} [0-9]{4}-[A-Z][a-z]{2}-[0-9]{2} [0-9:.]{15} \\S+ "
                                             "cap I hello\n")))
        << lines();
    log_info(silent, "not enabled");
    log_info(no_domain, "no domain attribute");
    log_info(elsewhere, "another domain");
    // The one newline counted is that of hello, so the three calls in between added nothing.
    const std::string text = lines();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;

    // Each level puts one more space before the message: the separator plus two levels gives the
    // three spaces expected after I. The matching decreases bring this thread's depth back to 0.
    logger.indentation().increase();
    logger.indentation().increase();
    log_info(logger, "nested");
    logger.indentation().decrease();
    logger.indentation().decrease();
    EXPECT_THAT(lines(), ::testing::EndsWith(" cap I   nested\n"));
}

TEST_F(Loggers, CapturesBelongToTheirDecoratorAndEachCaptureWritesOnce)
{
    admin->set_enable_specification("fl::log::diagnostic", "cap=all");
    log::diagnostic_logger logger("cap");
    const auto second = log::detail::testable_admin::get();
    ASSERT_NE(second, admin) << "each call gives a new object";
    EXPECT_EQ(second->get_enable_specification(), "cap=all") << "over the same administrator";

    // The capture was made through admin, so releasing the same stream through second must change
    // nothing. The next record proves that the stream is still attached.
    second->release_output(captured);
    captured->str("");
    log_info(logger, "still captured");
    EXPECT_THAT(lines(), ::testing::EndsWith("still captured\n"));

    // Capturing one stream twice makes two attachments, so a is written twice. The first release
    // takes one away and b is written once; the second finds nothing to release, so c is still
    // written once.
    const auto twice = boost::make_shared<std::ostringstream>();
    admin->capture_output(twice);
    admin->capture_output(twice);
    log_info(logger, "a");
    admin->release_output(twice);
    log_info(logger, "b");
    admin->release_output(twice); // the earlier capture is not in the map any more
    log_info(logger, "c");
    // A dot does not match a newline, so the replacement strips the prefix of each line separately
    // and leaves the bare messages.
    const std::string text = std::regex_replace(twice->str(), std::regex(".* cap I "), "");
    EXPECT_EQ(text, "a\na\nb\nc\n") << "one release detaches only the later capture";
}

TEST_F(Loggers, AnAddedSinkKeepsItsOwnFormatUntilItIsRemoved)
{
    admin->set_enable_specification("fl::log::diagnostic", "cap=all");
    log::diagnostic_logger logger("cap");
    const auto stream = boost::make_shared<std::ostringstream>();
    auto sink =
        boost::make_shared<boost::log::sinks::synchronous_sink<boost::log::sinks::text_ostream_backend>>();
    // The backend starts without a stream. locked_backend returns a pointer that holds the
    // backend's lock until the end of this statement.
    sink->locked_backend()->add_stream(stream);
    admin->add_sink(sink);
    log_info(logger, "plain");
    // The change of destination is itself logged and reaches the added sink, which is why its line
    // stands in the expected text between the two messages.
    admin->set_destination("");
    log_info(logger, "kept by destination changes");
    admin->remove_sink(sink);
    // The second removal shows that removing a sink that is no longer attached does no harm.
    admin->remove_sink(sink);
    log_info(logger, "gone");
    EXPECT_EQ(stream->str(), "plain\nDiagnostic logging destination: \nkept by destination changes\n");
}

// A caller that skips is_enabled still writes only what the word enables: a disabled kind, and a
// record of no kind, never reach a file.
TEST_F(Loggers, ARecordOfADisabledKindIsNeverWrittenAlsoWithoutTheEnabledCheck)
{
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/zrfl-gate-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string path = std::string(pattern) + "/gate.log";
    admin->set_enable_specification("fl::log::diagnostic", "gate=warning");
    admin->set_destination("file='" + path + "'");
    log::diagnostic_logger logger("gate");
    // An expression has to match the whole channel name, so gate does not cover gate::never and
    // this logger's word stays 0.
    log::diagnostic_logger never("gate::never");
    // Each round opens three records that must be dropped: a disabled kind on an enabled logger,
    // an enabled kind on a disabled logger, and a record without a kind.
    for (int i = 0; i < 500; ++i) {
        BOOST_LOG_SEV(logger, logging_event_types::info) << "disabled info " << i;
        BOOST_LOG_SEV(never, logging_event_types::warning) << "disabled logger " << i;
        BOOST_LOG(logger) << "no kind " << i;
    }
    BOOST_LOG_SEV(logger, logging_event_types::warning) << "the enabled one";
    // The file is read only after the flush and the change of destination, when the enabled record
    // should have been written out.
    admin->flush();
    admin->set_destination("");
    std::ifstream file(path);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The text is already in memory, and the file has to go first because rmdir removes only an
    // empty directory.
    std::remove(path.c_str());
    ::rmdir(pattern);
    // One search covers both the disabled info and the disabled logger messages. The excerpt keeps
    // a failure readable, as up to 1500 lines could have been written.
    EXPECT_EQ(text.find("disabled"), std::string::npos) << text.substr(0, 300);
    EXPECT_EQ(text.find("no kind"), std::string::npos) << text.substr(0, 300);
    EXPECT_THAT(text, ::testing::HasSubstr(" gate W the enabled one\n"));
    EXPECT_THAT(lines(), ::testing::Not(::testing::HasSubstr("disabled")));
}

TEST(IndentAttribute, DepthsArePerThreadAndSharedByCopies)
{
    // The using declaration makes get_impl callable from the test, which needs it to read the
    // depth of the current thread.
    struct probe : log::detail::indent_attribute {
        using indent_attribute::get_impl;
    };
    probe depth;
    probe other;
    depth.increase();
    depth.increase();
    other.decrease();
    // The copy shares the implementation of depth, so its increase takes the 2 of the original to
    // 3.
    log::detail::indent_attribute copy = depth;
    copy.increase();
    EXPECT_EQ(depth.get_impl()->get(), 3);
    EXPECT_EQ(other.get_impl()->get(), -1) << "two attributes have independent depths";
    // 99 is a value that neither read can give, so a thread that never stored its results would be
    // noticed.
    std::int64_t in_thread = 99, after_decreases = 99;
    // The new thread starts at 0, not at the 3 of the main thread, and its two decreases end at -2
    // without touching that 3. The join comes before the results are read.
    std::thread([&] {
        in_thread = depth.get_impl()->get();
        depth.decrease();
        depth.decrease();
        after_decreases = depth.get_impl()->get();
    }).join();
    EXPECT_EQ(in_thread, 0);
    EXPECT_EQ(after_decreases, -2);
    EXPECT_EQ(depth.get_impl()->get(), 3);
    const auto value = depth.get_impl()->get_value();
    // The value is extracted as exactly std::int64_t, the type under which the depth is stored.
    EXPECT_EQ(value.extract<std::int64_t>().get(), 3);
}

// A depth left behind on a thread that lives on, by an attribute that has gone, does not reach a
// new attribute built at the same address.
TEST(IndentAttribute, ANewAttributeAtAFreedOnesAddressStartsAtZero)
{
    struct probe : log::detail::indent_attribute {
        using indent_attribute::get_impl;
    };
    // A thread that runs each task it is given, in order, and lives until the test ends.
    std::mutex mutex;
    // One condition variable serves both directions, a task handed over and a task finished, hence
    // notify_all and a predicate on each wait.
    std::condition_variable changed;
    std::function<void()> task;
    bool stop = false;
    std::thread worker([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return stop || task; });
            // Tested instead of stop, so a task that is already waiting still runs before the
            // thread ends.
            if (!task)
                return;
            // Runs with the mutex held. Clearing task afterwards is the signal that on_worker
            // waits for.
            task();
            task = nullptr;
            changed.notify_all();
        }
    });
    // Returns only after the work has run, so the work may capture the caller's locals by
    // reference.
    const auto on_worker = [&](std::function<void()> work) {
        std::unique_lock<std::mutex> lock(mutex);
        task = std::move(work);
        changed.notify_all();
        changed.wait(lock, [&] { return !task; });
    };

    bool reused                  = false;
    // Starts at -1 so that a read that never happened cannot pass for the expected 0.
    std::int64_t depth_on_worker = -1;
    for (int attempt = 0; attempt < 100 && !reused; ++attempt) {
        const void* old_address = nullptr;
        {
            probe old;
            // Kept only for comparison and never dereferenced, since the implementation is gone
            // when the block ends.
            old_address = old.get_impl();
            // Leaves a depth of 2 on the worker, which is what a new attribute at this address
            // could wrongly read there.
            on_worker([&old] { old.increase(), old.increase(); });
        }
        probe fresh;
        if (fresh.get_impl() != old_address)
            continue;
        reused = true;
        on_worker([&] { depth_on_worker = fresh.get_impl()->get(); });
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
        changed.notify_all();
    }
    worker.join();
    // The join has to come before this, because GTEST_SKIP returns from the test and destroying a
    // thread that is still joinable ends the process.
    if (!reused)
        GTEST_SKIP() << "the allocator never gave a freed impl's address again (a sanitizer's quarantine)";
    EXPECT_EQ(depth_on_worker, 0);
}

// Depths keep their sign and size across the packing of the slot.
TEST(IndentAttribute, NegativeAndLargeDepthsReadBackAsStored)
{
    struct probe : log::detail::indent_attribute {
        using indent_attribute::get_impl;
    };
    probe depth;
    // Goes to -5 and then up by 10 to 5, so the stored depth also crosses zero.
    for (int i = 0; i < 5; ++i)
        depth.decrease();
    EXPECT_EQ(depth.get_impl()->get(), -5);
    for (int i = 0; i < 10; ++i)
        depth.increase();
    EXPECT_EQ(depth.get_impl()->get(), 5);
}

} // namespace
