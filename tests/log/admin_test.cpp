/*
 * Drives an administrator of logging domains through specifications, registrations, sinks, dumps
 * and shut-down. A specification is a list of entries such as c=debug, separated by semicolons;
 * its expressions are matched against channel names, and the resulting bits are written into the
 * word each logger registered by pointer. The word belongs to the caller, so the tests declare it
 * before its registration, which is then undone first. Sinks belong to a domain and see the
 * records whose domain attribute names it. Calls without a domain name work on
 * fl::log::diagnostic.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <boost/log/attributes/constant.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/log/sources/logger.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/make_shared.hpp>

#include "fl/log/windows/admin_impl.hpp"
#include "log_records.hpp"

namespace {

namespace log = foundation::core::log;
using log::internal::windows::admin_impl;
using log::local::admin_core_impl_base;

class Administrator : public ::testing::Test {
protected:
    // GoogleTest makes a new fixture object for every test, so domains and specifications set in
    // one test do not exist in the next.
    boost::shared_ptr<admin_impl> admin = log::internal::windows::make_administrator_without_environment();

    std::string dump()
    {
        // Each dump gets its own stream, because dumping leaves a stream hexadecimal; two dumps of
        // the same state then give equal text.
        std::ostringstream stream;
        admin->dump(stream);
        return stream.str();
    }
};

TEST_F(Administrator, ALoggerRegisteredBeforeTheSpecificationIsEnabledWhenItIsSet)
{
    // The start value 123 is neither of the expected results, so the checks prove that registering
    // itself writes the word: 0 while there is no specification, 8 when info is already in force.
    log::enable_mask_word word{123};
    auto registration = admin->register_enable_mask("x", "chan", &word);
    EXPECT_EQ(word.load(), 0u) << "a new domain has an empty specification";
    admin->set_enable_specification("x", ".*=info");
    EXPECT_EQ(word.load(), 8u);
    EXPECT_EQ(admin->get_enable_specification("x"), ".*=info");

    log::enable_mask_word late{123};
    auto late_registration = admin->register_enable_mask("x", "other", &late);
    EXPECT_EQ(late.load(), 8u) << "a logger registered after the specification is enabled at once";
}

TEST_F(Administrator, LoggersSharingAChannelAllGetWordsUntilTheyUnregister)
{
    admin->set_enable_specification("d", "c=debug");
    log::enable_mask_word first{0}, second{0};
    auto first_registration  = admin->register_enable_mask("d", "c", &first);
    auto second_registration = admin->register_enable_mask("d", "c", &second);
    EXPECT_EQ(first.load(), 4u);
    EXPECT_EQ(second.load(), 4u);
    // Giving up the registration ends the use of the pointer. This has to happen before a word
    // goes away, since later specifications write to every word still registered. The first word
    // keeps its 4 for debug, while the second gets 512 for error.
    first_registration.reset();
    admin->set_enable_specification("d", "c=error");
    EXPECT_EQ(first.load(), 4u) << "an unregistered word is no longer written";
    EXPECT_EQ(second.load(), 512u);
}

TEST_F(Administrator, WideNamesRegisterNarrowedToTheirLowBytes)
{
    admin->set_enable_specification("wide", "ab=warning");
    log::enable_mask_word word{0};
    // The low byte of 0x162 is 0x62, the letter b, so the wide channel becomes "ab". The domain is
    // narrowed too, and both meet the specification set with narrow names; 256 is the bit for
    // warning.
    auto registration =
        admin->register_enable_mask(std::wstring(L"wide"), std::wstring{L'a', wchar_t(0x162)}, &word);
    EXPECT_EQ(word.load(), 256u);
}

TEST_F(Administrator, ASpecificationThatFailsChangesNothing)
{
    admin->set_enable_specification("d", "c=info");
    log::enable_mask_word word{0};
    auto registration        = admin->register_enable_mask("d", "c", &word);
    const std::string before = dump();

    // The first text fails on an unknown level name. The second begins with a good entry, c=debug,
    // and fails on an expression that does not compile. If entries took effect one by one, the
    // word would now be 4 and not 8, so the whole text has to be parsed before anything is
    // changed.
    EXPECT_THROW(admin->set_enable_specification("d", "c=inf"), std::runtime_error);
    EXPECT_THROW(admin->set_enable_specification("d", "c=debug;(=debug"), std::regex_error);
    EXPECT_EQ(admin->get_enable_specification("d"), "c=info");
    EXPECT_EQ(word.load(), 8u);
    // The dump holds both the specification and the map of channels, so equal text shows that
    // neither was touched.
    EXPECT_EQ(dump(), before);
}

TEST_F(Administrator, ReadersNeverCreateADomainAndWritersDo)
{
    // An unknown domain reads as empty text and no error, and the dump below shows that asking did
    // not add it.
    EXPECT_EQ(admin->get_enable_specification("nowhere"), "");
    EXPECT_EQ(admin->get_destination("nowhere"), "");
    EXPECT_EQ(dump().find("nowhere"), std::string::npos);
    // Even an empty specification creates the domain.
    admin->set_enable_specification("nowhere", "");
    EXPECT_NE(dump().find("-- Domain: nowhere "), std::string::npos);
}

TEST_F(Administrator, ListsTheChannelsOfTheDefaultDomainSortedAndOnce)
{
    // Two words share the channel alpha, whose name must be listed once. The channel gamma belongs
    // to another domain and must not appear.
    log::enable_mask_word a1{0}, a2{0}, b{0}, other{0};
    auto r1 = admin->register_enable_mask("fl::log::diagnostic", "beta", &b);
    auto r2 = admin->register_enable_mask("fl::log::diagnostic", "alpha", &a1);
    auto r3 = admin->register_enable_mask("fl::log::diagnostic", "alpha", &a2);
    auto r4 = admin->register_enable_mask("elsewhere", "gamma", &other);
    EXPECT_THAT(admin->get_channels(), ::testing::ElementsAre("alpha", "beta"));
    EXPECT_THAT(admin->get_channels("a.*"), ::testing::ElementsAre("alpha"));
    EXPECT_THAT(admin->get_channels("lph"), ::testing::IsEmpty()) << "the whole name must match";
    // Both registrations of alpha have to go before its name leaves the list; dropping one is not
    // enough.
    r2.reset();
    r3.reset();
    EXPECT_THAT(admin->get_channels(), ::testing::ElementsAre("beta"));
    EXPECT_THROW(admin->get_channels("("), std::regex_error);
}

TEST_F(Administrator, GetChannelsIsEmptyWithoutADefaultDomain)
{
    // This removes the default domain as well, so the call below finds nothing to list and must
    // answer with an empty result.
    admin->discard_domains();
    EXPECT_THAT(admin->get_channels(), ::testing::IsEmpty());
}

TEST_F(Administrator, DumpsEveryDomainInNameOrder)
{
    admin->set_enable_specification("a=info");
    log::enable_mask_word word{0};
    auto registration = admin->register_enable_mask("fl::log::diagnostic", "a", &word);
    // The entry for c sets two separate masks: debug gives the event value 4, and probe@info gives
    // the probe value 8. The map line shows them in that order, as "( c , 4 8 )". For b, all gives
    // 7ff and leaves the probe value at 0.
    admin->set_enable_specification("zz", "b=all;c=debug,probe@info");
    log::enable_mask_word b{0}, c{0};
    auto rb = admin->register_enable_mask("zz", "b", &b);
    auto rc = admin->register_enable_mask("zz", "c", &c);
    admin->set_enable_specification("empty", "");

    // The domain zz was set before the one named empty, yet it comes last: the order is by name,
    // not by creation. A domain without entries or loggers still prints its headings.
    EXPECT_EQ(dump(), "-- Domain: empty ----------------------------------\n"
                      "-- Enable specification -------------------------------------\n"
                      "enable_specification {  }\n"
                      "-- Enable map -----------------------------------------------\n"
                      "-- Domain: fl::log::diagnostic ----------------------------------\n"
                      "-- Enable specification -------------------------------------\n"
                      "enable_specification { { expr=a event=8 probe=0 }  }\n"
                      "-- Enable map -----------------------------------------------\n"
                      "( a , 8 0 )\n"
                      "-- Domain: zz ----------------------------------\n"
                      "-- Enable specification -------------------------------------\n"
                      "enable_specification { { expr=b event=7ff probe=0 } { expr=c event=4 probe=8 }  }\n"
                      "-- Enable map -----------------------------------------------\n"
                      "( b , 7ff 0 )\n"
                      "( c , 4 8 )\n")
        << "the stream stays hexadecimal after the first map line";
}

TEST_F(Administrator, TheDefaultDomainLogsItsSpecificationChange)
{
    std::ostringstream captured;
    auto sink =
        boost::make_shared<boost::log::sinks::synchronous_sink<boost::log::sinks::text_ostream_backend>>();
    // The stream is a local object, so the shared pointer must not delete it. It is declared
    // before the sink and stays valid for as long as the sink writes to it.
    sink->locked_backend()->add_stream(boost::shared_ptr<std::ostream>(&captured, [](std::ostream*) {}));
    admin->add_diagnostic_sink(sink);
    admin->set_enable_specification(".*=info");
    EXPECT_THROW(admin->set_enable_specification("bad"), std::runtime_error);
    admin->remove_diagnostic_sink(sink);
    admin->set_enable_specification("after=info");
    EXPECT_EQ(captured.str(), "Diagnostic logging specification: .*=info\n")
        << "its own formatter, one message, none for the failed text or after removal";
}

TEST_F(Administrator, ASinkOfADomainSeesOnlyThatDomainsNarrowRecords)
{
    // Counts the records that pass the domain's filter. The number lives in the test and is
    // reached by pointer, because the sink owns the backend. With synchronized_feeding the
    // frontend calls consume() for one record at a time, so a plain int is enough.
    struct counting_backend : boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
        int* count;
        explicit counting_backend(int* c) : count(c) {}
        void consume(const boost::log::record_view&) { ++*count; }
    };
    int count = 0;
    auto sink = boost::make_shared<boost::log::sinks::synchronous_sink<counting_backend>>(
        boost::make_shared<counting_backend>(&count));
    admin->add_diagnostic_sink(sink);

    const auto log_with = [](const boost::log::attribute_set& attributes) {
        // A new logger for each call keeps the attributes of one record off the next.
        boost::log::sources::logger logger;
        for (const auto& attribute : attributes)
            logger.add_attribute(attribute.first, attribute.second);
        BOOST_LOG(logger) << "x";
    };
    // Only the first of the four records may count. The name ending in x would pass a comparison
    // by prefix, the wide one has the same text in a type that is not accepted, and the last has
    // no domain attribute at all.
    boost::log::attribute_set diagnostic, other, wide, none;
    diagnostic.insert("tarnwick::domain", zrfl_test::constant(std::string("fl::log::diagnostic")));
    other.insert("tarnwick::domain", zrfl_test::constant(std::string("fl::log::diagnosticx")));
    wide.insert("tarnwick::domain", zrfl_test::constant(std::wstring(L"fl::log::diagnostic")));
    log_with(diagnostic);
    log_with(other);
    log_with(wide);
    log_with(none);
    EXPECT_EQ(count, 1);

    admin->remove_diagnostic_sink(sink);
    admin->remove_diagnostic_sink(sink); // a second removal finds nothing and does nothing
    log_with(diagnostic);
    EXPECT_EQ(count, 1);
}

TEST_F(Administrator, ShutdownFlushesRemovesEverySinkAndStopsTheDomainsInNameOrder)
{
    std::vector<std::string> stopped;
    std::ostringstream captured;
    using text_sink = boost::log::sinks::synchronous_sink<boost::log::sinks::text_ostream_backend>;
    auto diagnostic = boost::make_shared<text_sink>();
    diagnostic->locked_backend()->add_stream(
        boost::shared_ptr<std::ostream>(&captured, [](std::ostream*) {}));
    // The sinks are added in the order zz, default, aa, so the sorted result below can't come from
    // the order of adding. Each callback notes when its domain is stopped.
    admin->add_domain_sink("zz", boost::make_shared<text_sink>(), false, [&] { stopped.push_back("zz"); });
    admin->add_domain_sink("fl::log::diagnostic", diagnostic, false,
                           [&] { stopped.push_back("diagnostic"); });
    admin->add_domain_sink("aa", boost::make_shared<text_sink>(), true, [&] { stopped.push_back("aa"); });
    admin->set_enable_specification(".*=info");

    ASSERT_TRUE(admin->get_core());
    admin->shutdown();
    EXPECT_FALSE(admin->get_core());
    EXPECT_THAT(stopped, ::testing::ElementsAre("aa", "diagnostic", "zz"));
    // Date and time change with every run, so the line is matched by a pattern. The 15 characters
    // of digits, colons and points fit a time with microseconds, such as 12:34:56.123456. The text
    // at the end is exact, which shows that the record was written before the sink went away.
    EXPECT_TRUE(std::regex_match(
        captured.str(), std::regex("[0-9]{8} [0-9]{4}-[A-Z][a-z]{2}-[0-9]{2} [0-9:.]{15} \\S+ fl::log I "
                                   "Diagnostic logging specification: \\.\\*=info\n")))
        << "the record logged before shut-down reached the sink in the domain's format: " << captured.str();

    EXPECT_NO_THROW(admin->shutdown()) << "a second shut-down does nothing";
    // The second shut-down must not call the stop callbacks again.
    EXPECT_EQ(stopped.size(), 3u);
    EXPECT_NO_THROW(admin->flush()) << "flush without a core does nothing";
    EXPECT_EQ(admin->get_enable_specification(), ".*=info") << "domains and their texts stay";
}

TEST_F(Administrator, LoggersComeAndGoOnOtherThreadsWhileSpecificationsChange)
{
    log::enable_mask_word lasting{0};
    // This registration lasts for the whole test, so its word is written by each specification
    // while another thread reads it.
    auto lasting_registration = admin->register_enable_mask("fl::log::diagnostic", "lasting", &lasting);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            const std::string channel = "chan" + std::to_string(t);
            while (!stop.load()) {
                // Each round destroys the registration before the word, in reverse order of
                // declaration, so the administrator gives up the pointer while the word still
                // exists. Swapping the two lines would leave it with a dangling pointer for a
                // moment.
                log::enable_mask_word word{0};
                auto registration = admin->register_enable_mask("fl::log::diagnostic", channel, &word);
                // The texts set below give these channels 8 or 4, and before the first one the
                // word is 0, so 7fff can never be right. The check also reads the word while the
                // main thread may be writing it.
                EXPECT_NE(log::event_bits(word), 0x7fffu);
            }
        });
    threads.emplace_back([&] {
        while (!stop.load())
            (void)log::is_enabled(lasting, log::logging_event_types::info);
    });
    for (int i = 0; i < 200; ++i) {
        // Odd rounds set info everywhere, and even ones give the lasting channel error instead.
        // The last round is 199, which is odd, so the word must end as 8.
        admin->set_enable_specification(i % 2 ? ".*=info" : "chan.*=debug;lasting=error");
        (void)admin->get_channels();
        (void)dump();
    }
    stop = true;
    // The threads use local variables by reference, so they have to end before the test does. Once
    // they are joined, their registrations are gone too, and just the lasting channel is left to
    // list.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(lasting.load(), 8u) << "the last specification set was .*=info";
    EXPECT_THAT(admin->get_channels(), ::testing::ElementsAre("lasting"));
}

TEST_F(Administrator, ReservedSlotsDoNothing)
{
    admin->reserved_21();
    admin->reserved_22();
    // The capacity is read after the reserved calls, which must leave it at 1000.
    EXPECT_EQ(admin->get_ring_buffer_capacity(), 1000u);
}

} // namespace
