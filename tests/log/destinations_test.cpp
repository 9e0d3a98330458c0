/*
 * Drives destination texts through a complete administrator and checks the registered sinks, the
 * messages that announce them and the lines arriving at the console, a file or the debugger. The
 * fixture gives each test its own administrator with one persistent sink, whose bare messages show
 * what was announced and in what order. Destination sinks may still hold records when a log call
 * returns, so tests flush before reading their output, except where the change of destination or
 * formatter must itself write it out.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/log/sinks/basic_sink_backend.hpp>

#include "fl/log/windows/admin_impl.hpp"
#include "log_domains.hpp"
#include "zrpal/windows.hpp"

namespace {

namespace log = foundation::core::log;
using log::internal::windows::admin_impl;
using zrfl_test::log_to_domain;

const char diagnostic[] = "fl::log::diagnostic";

// An administrator of its own, with a persistent sink that sees every record of the default
// domain as its bare message.
class Destinations : public ::testing::Test {
protected:
    // The body runs after the member initialisers, so `admin` and `messages` exist here although
    // they are declared further down.
    Destinations() { admin->add_diagnostic_sink(messages.sink()); }
    ~Destinations() override
    {
        // The destination sinks must go first: console sinks write through the streams restored
        // next, whose captured buffers are destroyed with the fixture.
        admin->set_destination(diagnostic, "");
        std::cout.rdbuf(cout_buffer);
        std::cerr.rdbuf(cerr_buffer);
    }

    // The kinds of the default domain's registrations in order: 'P' persistent, 'D' destination.
    std::string registrations()
    {
        std::string kinds;
        for (const auto& registration : admin->find_domain(diagnostic)->registrations())
            kinds += registration.persistent() ? 'P' : 'D';
        return kinds;
    }

    // Standard output goes to `console`, standard error to `errors`, until the test ends.
    void capture_console()
    {
        // Only the stream buffers are exchanged, so this catches what is written through std::cout
        // and std::cerr but not output sent straight to the file descriptors.
        std::cout.rdbuf(&console);
        std::cerr.rdbuf(&errors);
    }

    boost::shared_ptr<admin_impl> admin = log::internal::windows::make_administrator_without_environment();
    zrfl_test::captured_text messages;
    zrfl_test::locked_stringbuf console;
    zrfl_test::locked_stringbuf errors;
    // Both buffers are noted when the fixture is made, before a test can exchange them, so the
    // destructor is right even for tests that never capture.
    std::streambuf* cout_buffer = std::cout.rdbuf();
    std::streambuf* cerr_buffer = std::cerr.rdbuf();
};

TEST_F(Destinations, AChangeReplacesTheDestinationSinksAndKeepsPersistentOnesAhead)
{
    capture_console();
    admin->set_destination(diagnostic, "stdout");
    admin->set_destination(diagnostic, "stdout");
    EXPECT_EQ(registrations(), "PD") << "setting the same destination twice leaves one console sink";
    admin->set_destination(diagnostic, " stdout ; stderr ");
    EXPECT_EQ(registrations(), "PDD");
    // The text comes back as it was given, blanks included, not rebuilt from its elements.
    EXPECT_EQ(admin->get_destination(diagnostic), " stdout ; stderr ");
    admin->set_destination(diagnostic, " ");
    EXPECT_EQ(registrations(), "P") << "no elements: every destination sink goes";
    admin->set_destination(diagnostic, "''");
    EXPECT_EQ(registrations(), "P");
    // One line for each console sink made: one for each of the two "stdout" calls and two for
    // "stdout ; stderr". The texts without elements add none.
    EXPECT_EQ(messages.text(), "Now logging to console stream\n"
                               "Now logging to console stream\n"
                               "Now logging to console stream\n"
                               "Now logging to console stream\n");
}

TEST_F(Destinations, TheDefaultDomainNamesItsNewDestinationAfterTheChange)
{
    capture_console();
    admin->set_destination("stderr");
    EXPECT_EQ(admin->get_destination(), "stderr");
    // The second line comes with the call that names no domain; the test above passes the default
    // domain's name and gets only the console message.
    EXPECT_EQ(messages.text(), "Now logging to console stream\nDiagnostic logging destination: stderr\n");
    // Asking for a domain that was never given a destination yields an empty text, not an error.
    EXPECT_EQ(admin->get_destination("elsewhere"), "");
}

TEST_F(Destinations, ConsoleLinesUseTheDomainsFormatterAndANewFormatterRemakesTheSink)
{
    capture_console();
    admin->set_destination(diagnostic, "stdout");
    log_to_domain(diagnostic, "first");
    log_to_domain("other", "not here");
    admin->flush();
    // The prefix is eight digits, a date such as 2024-Jan-05, a time of 15 characters such as
    // 12:34:56.123456, and one word without blanks.
    const std::string line = "[0-9]{8} [0-9]{4}-[A-Z][a-z]{2}-[0-9]{2} [0-9:.]{15} \\S+ ";
    // regex_match has to cover the whole text, so a stray line from the "other" domain would fail
    // it.
    EXPECT_TRUE(std::regex_match(
        console.text(),
        std::regex(line + "fl::log I Now logging to console stream\n" + line + "test I first\n")))
        << console.text();

    // The sink is made anew, so it announces itself again, this time through the new formatter.
    // The count stays at "PD" because the old sink is replaced.
    admin->set_formatter(diagnostic, [](const boost::log::record_view& record,
                                        boost::log::basic_formatting_ostream<char>& stream) {
        stream << "custom:" << *boost::log::extract<std::string>("Message", record);
    });
    EXPECT_EQ(registrations(), "PD");
    log_to_domain(diagnostic, "second");
    admin->flush();
    // The console buffer still holds the lines in the old format, hence a search and a check of
    // the end instead of a full comparison.
    EXPECT_THAT(console.text(), ::testing::HasSubstr("custom:Now logging to console stream\n"));
    EXPECT_THAT(console.text(), ::testing::EndsWith("custom:second\n"));
    EXPECT_THAT(messages.text(), ::testing::EndsWith("Now logging to console stream\nsecond\n"))
        << "a persistent sink keeps its own formatter";
}

TEST_F(Destinations, TheFileElementWritesFormattedLinesToItsFile)
{
    zrfl_test::temporary_folder folder;
    const std::string path = folder.file("a.log");
    // Quotes let the path contain characters, such as a space, that would end an unquoted one.
    admin->set_destination(diagnostic, "file='" + path + "'");
    EXPECT_EQ(registrations(), "PD");
    EXPECT_EQ(messages.text(), "Now logging to file " + path + "\nNow logging to file  " + path + "\n")
        << "the factory's message reaches the sinks the domain had before";
    log_to_domain(diagnostic, "one");
    log_to_domain(diagnostic, "two\nlines");
    admin->flush();
    const std::string text = zrfl_test::read_file(path);
    // The file starts with the message that has two spaces; the one with a single space was logged
    // before this sink was registered. \\2 repeats the eight digits of the "two" line, so a record
    // with a line break carries them onto its next line, followed by five spaces.
    EXPECT_TRUE(std::regex_match(
        text, std::regex("([0-9]{8}) .* fl::log I Now logging to file  .*\n[0-9]{8} .* test I one\n"
                         "([0-9]{8}) .* test I two\n\\2     lines\n")))
        << text;

    // Without a path the message shows "--" in its place.
    admin->set_destination(diagnostic, "file");
    EXPECT_THAT(messages.text(), ::testing::EndsWith("Now logging to file --\n"));
}

TEST_F(Destinations, AChangeWritesOutWhatTheOldSinksHoldBeforeTheyStop)
{
    zrfl_test::temporary_folder folder;
    const std::string first = folder.file("first.log"), second = folder.file("second.log");
    admin->set_destination(diagnostic, "file='" + first + "'");
    // No flush follows, so records may still be queued when the destination changes.
    for (int i = 0; i < 1000; ++i)
        log_to_domain(diagnostic, "queued " + std::to_string(i));
    admin->set_destination(diagnostic, "file='" + second + "'");
    // Read straight after the change: set_destination() must not return before the old file holds
    // everything.
    const std::string old_text = zrfl_test::read_file(first);
    EXPECT_THAT(old_text, ::testing::HasSubstr(" test I queued 999\n")) << "the last record queued";
    std::size_t records = 0;
    // The search resumes one character past each hit, so every record is counted once and a lost
    // or doubled one changes the total.
    for (std::size_t at = old_text.find(" test I queued "); at != std::string::npos;
         at             = old_text.find(" test I queued ", at + 1))
        ++records;
    EXPECT_EQ(records, 1000u);
    EXPECT_THAT(old_text, ::testing::EndsWith("fl::log I Now logging to file  " + second + "\n"))
        << "the message of the change reaches the old sink too";

    // A new formatter makes the console sink anew: what the old one holds is written first.
    capture_console();
    admin->set_destination(diagnostic, "stdout");
    for (int i = 0; i < 1000; ++i)
        log_to_domain(diagnostic, "before a new formatter");
    // No flush here either; set_formatter() has to empty the old console sink before the text is
    // read.
    admin->set_formatter(diagnostic,
                         [](const boost::log::record_view&, boost::log::formatting_ostream& stream) {
                             stream << "new formatter";
                         });
    const std::string console_text = console.text();
    std::size_t lines              = 0;
    for (std::size_t at = console_text.find(" test I before a new formatter\n"); at != std::string::npos;
         at             = console_text.find(" test I before a new formatter\n", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1000u);
}

TEST_F(Destinations, TheDebuggerElementHandsEachLineToTheDebugger)
{
    // Static storage lets the hook reach both without a capture. The mutex is needed because a
    // sink may call the hook from a thread other than the test's.
    static std::mutex lines_mutex;
    static std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> lock(lines_mutex);
        lines.clear(); // the test may run more than once in the process
    }
    const auto previous = zrpal::set_debug_output_hook([](const char* text) {
        std::lock_guard<std::mutex> lock(lines_mutex);
        lines.emplace_back(text);
    });
    admin->set_destination(diagnostic, "debug");
    log_to_domain(diagnostic, "to the debugger");
    admin->flush();
    // The hook is put back only after the flush, or lines still queued would miss it.
    zrpal::set_debug_output_hook(previous);
    std::lock_guard<std::mutex> lock(lines_mutex);
    // One line for the announcement and one for the record. The assertion stops the test before
    // the indexing below could run past the end.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], ::testing::EndsWith(" fl::log I Now logging to debugger\n"));
    EXPECT_THAT(lines[1], ::testing::EndsWith(" test I to the debugger\n"));
    EXPECT_THAT(messages.text(), ::testing::EndsWith("Now logging to debugger\nto the debugger\n"));
}

TEST_F(Destinations, TheSyslogElementGivesASink)
{
    // Only the registration and its message are checked; no text is read back from the system log.
    admin->set_destination(diagnostic, "syslog");
    EXPECT_EQ(registrations(), "PD");
    EXPECT_EQ(messages.text(), "Now logging to syslog\n");
}

TEST_F(Destinations, ASinkThatThrowsIsMarkedFailedAndTheCallerNeverSeesIt)
{
    struct throwing_backend : boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
        void consume(const boost::log::record_view&) { throw std::runtime_error("sink failure"); }
    };
    // A synchronous sink consumes on the logging thread, so an exception that was not caught on
    // the way would reach the log call itself.
    auto failing = boost::make_shared<boost::log::sinks::synchronous_sink<throwing_backend>>();
    admin->add_domain_sink(diagnostic, failing, true, {});
    EXPECT_NO_THROW(log_to_domain(diagnostic, "still logged"));
    // Registrations keep their order: index 0 is the fixture's sink, index 1 the failing one. Only
    // the latter may be marked.
    const auto& registered = admin->find_domain(diagnostic)->registrations();
    ASSERT_EQ(registered.size(), 2u);
    EXPECT_FALSE(registered[0].failed());
    EXPECT_TRUE(registered[1].failed());
    EXPECT_EQ(messages.text(), "still logged\n") << "the other sinks go on";
}

} // namespace
