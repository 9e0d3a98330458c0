#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <boost/format.hpp>
#include <boost/interprocess/streams/bufferstream.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/syscall.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

#include "../support/counting_allocator.hpp"
#include "../support/module_fixture.hpp"
#include "../support/sanitizers.hpp"
#include "fl/diag/stacktrace.hpp"
#include "fl/diag/terminate.hpp"
#include "fl/diag/thread_context.hpp"
#include "fl/diag/thread_name.hpp"
#include "fl/test/terminate_handler.hpp"
#include "zrpal/debug/context.hpp"

namespace {

namespace diag = foundation::core::diag;
namespace test = foundation::core::test;
using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The environment of one child: each variable set to its value, or unset when null.
struct environment {
    const char* message;
    const char* dialog;
    const char* crash_mode;
};

void apply(const environment& env)
{
    const auto put = [](const char* name, const char* value) {
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    };
    put("ZR_DISABLE_TERMINATE_MESSAGE", env.message);
    put("ZR_DISABLE_TERMINATE_DIALOG", env.dialog);
    put("ZR_CRASH_MODE", env.crash_mode);
}

// Child: the process's handler built from `env`, then terminate(message, file, 12, function).
template <class Message>
void terminate_in_child(const environment& env, const Message& message, const char* file = "src/f",
                        const char* function = "g")
{
    apply(env);
    diag::terminate(message, file, 12, function);
}

const environment dialog_disabled{nullptr, "1", nullptr};

// What terminate() prints, as the runtime's report on standard error.
std::string assertion_line(const std::string& message, const char* function = "g", const char* file = "src/f")
{
    return "Assertion failed: " + message + "\n\nFunction: " + function + ", file " + file + ", line 12\n";
}

// The death-test children re-run the program, so that each reads the environment afresh.
class TerminateDeath : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(TerminateDeath, ReportAndAssertionFollowTheMessageSetting)
{
    struct row {
        const char* message_variable;
        bool message_enabled;
    };
    for (const row& x : {row{nullptr, true}, row{"0", true}, row{"1", false}, row{"", false}}) {
        SCOPED_TRACE(x.message_variable != nullptr ? x.message_variable : "(unset)");
        const std::string header = x.message_enabled ? "\nAssertion in g at src/f line 12:\nx\n\n"
                                                     : "\nAssertion in g at src/f line 12\n\n";
        EXPECT_EXIT(terminate_in_child(environment{x.message_variable, "1", nullptr}, "x"),
                    ::testing::KilledBySignal(SIGABRT),
                    AllOf(StartsWith(header + "Current Thread: '"), HasSubstr("Register State (captured):\n"),
                          HasSubstr("\nStack Trace (captured):\n"),
                          EndsWith("\n\n" + assertion_line(x.message_enabled ? "x" : ""))));
    }
}

TEST_F(TerminateDeath, TheDialogSettingsChooseWhetherTheReportReachesStandardError)
{
    struct row {
        const char* dialog;
        const char* crash_mode;
        bool disabled;
    };
    const row rows[] = {
        {"0", "abort", false},       {nullptr, "abort", true},     {nullptr, "", false},
        {nullptr, "default", false}, {nullptr, "continue", false}, {nullptr, "Default", true},
        {"", nullptr, true},         {nullptr, nullptr, false},
    };
    for (const row& x : rows) {
        SCOPED_TRACE(std::to_string(&x - rows));
        const auto report = StartsWith("\nAssertion in g at src/f line 12:\n");
        if (x.disabled)
            EXPECT_EXIT(terminate_in_child(environment{nullptr, x.dialog, x.crash_mode}, "x"),
                        ::testing::KilledBySignal(SIGABRT), AllOf(report, EndsWith(assertion_line("x"))));
        else
            EXPECT_EXIT(terminate_in_child(environment{nullptr, x.dialog, x.crash_mode}, "x"),
                        ::testing::KilledBySignal(SIGABRT), ::testing::Eq(assertion_line("x")));
    }
}

TEST_F(TerminateDeath, BadInputAndOverlongMessagesStillEndInTheAssertion)
{
    EXPECT_EXIT(terminate_in_child(dialog_disabled, static_cast<const char*>(nullptr), nullptr, nullptr),
                ::testing::KilledBySignal(SIGABRT),
                AllOf(StartsWith("\nAssertion:\n\n\nCurrent Thread: '"),
                      EndsWith(assertion_line("", "<unknown>", "<unknown>"))));
    EXPECT_EXIT(terminate_in_child(dialog_disabled, ""), ::testing::KilledBySignal(SIGABRT),
                EndsWith(assertion_line("")));
    // The final text holds 4095 characters: the message is cut, the function text stays whole.
    const std::string overlong(5000, 'm');
    const std::string kept(4095 - std::strlen("\n\nFunction: g"), 'm');
    EXPECT_EXIT(terminate_in_child(environment{nullptr, "0", nullptr}, overlong),
                ::testing::KilledBySignal(SIGABRT), ::testing::Eq(assertion_line(kept)));
}

// Child: test mode on this thread, and a terminate() from a destructor during unwinding.
void terminate_while_unwinding()
{
    apply(dialog_disabled);
    struct checks_on_the_way_out {
        ~checks_on_the_way_out() { diag::terminate("during unwinding", "src/f", 12, "g"); }
    };
    test::terminate_handler guard;
    try {
        checks_on_the_way_out check;
        throw 1;
    } catch (...) {
    }
}

// Child: test mode on this thread only; another thread's terminate() ends the process.
void terminate_on_another_thread()
{
    apply(dialog_disabled);
    test::terminate_handler guard;
    std::thread([] { diag::terminate("elsewhere", "src/f", 12, "g"); }).join();
}

void nested_handlers()
{
    test::terminate_handler outer;
    test::terminate_handler inner;
}

void unbalanced_handler()
{
    alignas(test::terminate_handler) unsigned char storage[sizeof(test::terminate_handler)];
    auto* handler = ::new (static_cast<void*>(storage)) test::terminate_handler;
    handler->~terminate_handler();
    handler->~terminate_handler();
}

TEST_F(TerminateDeath, TestModeEndsTheProcessWhereItCannotThrow)
{
    EXPECT_EXIT(terminate_while_unwinding(), ::testing::KilledBySignal(SIGABRT),
                AllOf(StartsWith("\nAssertion in g at src/f line 12:\nduring unwinding\n\n"),
                      EndsWith(assertion_line("during unwinding"))));
    EXPECT_EXIT(terminate_on_another_thread(), ::testing::KilledBySignal(SIGABRT),
                EndsWith(assertion_line("elsewhere")));
    EXPECT_EXIT(nested_handlers(), ::testing::KilledBySignal(SIGABRT), ::testing::Eq(""));
    EXPECT_EXIT(unbalanced_handler(), ::testing::KilledBySignal(SIGABRT), ::testing::Eq(""));
}

// Child: fills the buffer with reports, then checks that it stays at 65535 bytes.
void fill_the_buffer()
{
    const std::string message(1000, 'r');
    const diag::thread_context empty(nullptr);
    std::size_t length = 0;
    for (int i = 0; i < 200 && length < 65535; ++i)
        length = std::strlen(diag::terminate_log(message.c_str(), empty));
    const std::string full = diag::terminate_log();
    diag::terminate_log("more", empty);
    diag::terminate_log("more", static_cast<const EXCEPTION_POINTERS*>(nullptr));
    const bool unchanged = full == diag::terminate_log();
    std::fprintf(stderr, "length=%zu unchanged=%d called=%d\n", full.size(), unchanged ? 1 : 0,
                 diag::terminate_called() ? 1 : 0);
    // A terminate() with a full buffer still ends the process.
    apply(dialog_disabled);
    diag::terminate("after", "src/f", 12, "g");
}

TEST_F(TerminateDeath, AFullBufferDropsLaterReportsWhole)
{
    EXPECT_EXIT(fill_the_buffer(), ::testing::KilledBySignal(SIGABRT),
                ::testing::Eq("length=65535 unchanged=1 called=0\n" + assertion_line("after")));
}

// The text that one call adds to the process's buffer.
template <class Call>
std::string added_by(Call call)
{
    const std::size_t before = std::strlen(diag::terminate_log());
    return std::string(call() + before);
}

// The process's buffer of reports only grows, and a full one drops later reports: each test that
// writes reports does so in a child of its own, so that repeated runs never find the buffer full.
// The child writes its failures to standard error, which the death test shows, and exits 1 when
// there were any.
template <class Body>
void in_a_child(Body body)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::testing::TestPartResultArray failures;
            {
                const ::testing::ScopedFakeTestPartResultReporter reporter(
                    ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &failures);
                body();
            }
            for (int i = 0; i < failures.size(); ++i) {
                const ::testing::TestPartResult& failure = failures.GetTestPartResult(i);
                std::fprintf(stderr, "%s:%d: %s\n", failure.file_name() ? failure.file_name() : "?",
                             failure.line_number(), failure.message());
            }
            std::_Exit(failures.size() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(TerminateLog, ReportsOfAnEmptyContextCaptureTheCallingThread)
{
    in_a_child([] {
        // On this thread, not a new one: ThreadSanitizer crashes in the thread-exit destructor of the
        // unwinder's capture cache.
        diag::setCurrentThreadName("report writer");
        const std::string text =
            added_by([] { return diag::terminate_log(nullptr, diag::thread_context(nullptr)); });
        diag::setCurrentThreadName("");
        EXPECT_THAT(text,
                    AllOf(StartsWith("\nAbnormal termination:\n\n\nCurrent Thread: 'report writer' id "),
                          HasSubstr("' id " + std::to_string(::syscall(SYS_gettid)) +
                                    "\n\nRegister State (captured):\n  RAX = "),
                          HasSubstr("\nStack Trace (captured):\n"), Not(HasSubstr(" in ")),
                          Not(HasSubstr(" at ")), EndsWith("\n\n")));
        EXPECT_FALSE(diag::terminate_called());
    });
}

TEST(TerminateLog, ReportsOfAFaultUseItsContext)
{
    in_a_child([] {
        diag::thread_context fault;
        const std::string text = added_by([&] { return diag::terminate_log("fault", fault); });
        std::ostringstream registers;
        fault.format(registers);
        EXPECT_THAT(text, AllOf(StartsWith("\nAbnormal termination:\nfault\n\nCurrent Thread: '"),
                                HasSubstr("\n\nRegister State (from fault):\n" + registers.str() +
                                          "\nStack Trace (from fault):\n")));

        CONTEXT record;
        std::memcpy(&record, fault.get_data(), sizeof record);
        EXCEPTION_POINTERS pointers{};
        pointers.ContextRecord = &record;
        EXPECT_THAT(added_by([&] { return diag::terminate_log("pointers", &pointers); }),
                    HasSubstr("Register State (from fault):\n" + registers.str()));
        EXPECT_THAT(added_by([] {
                        return diag::terminate_log("none", static_cast<const EXCEPTION_POINTERS*>(nullptr));
                    }),
                    HasSubstr("Register State (captured):\n"));
    });
}

TEST(TerminateLog, WritingAReportAllocatesNothing)
{
    in_a_child([] {
        diag::thread_context fault;
        diag::terminate_log("warm-up", diag::thread_context(nullptr)); // builds the symbol tables
        diag::terminate_log("warm-up", fault);
        const zrfl_test::counting_allocations count;
        diag::terminate_log("counted", diag::thread_context(nullptr));
        diag::terminate_log("counted", fault);
        EXPECT_EQ(count.allocations(), 0);
    });
}

// The thread body of the child below, a function of its own so that its frame has the same name
// whatever the compiler calls lambdas.
__attribute__((noinline)) void write_reports_while_allocations_fail(const void* frame, const char*& text,
                                                                    char (&listing)[4096])
{
    const diag::thread_context fault;
    const zrfl_test::failing_allocations fail;
    diag::terminate_log("first", diag::thread_context(nullptr));
    text = diag::terminate_log("second", fault);
    boost::interprocess::obufferstream out(listing, sizeof listing - 1);
    diag::basic_stacktrace<1>(&frame, &frame + 1).format(out, nullptr);
    __asm__ __volatile__("" ::: "memory"); // keeps the calls above from becoming tail calls
}

// Child: the first reports of the process, written on a new thread on which operator new fails,
// one capturing the thread and one from a fault context, and a listing of a module loaded after the
// library; exits 0 when all are whole, with the modules and symbols of their frames.
__attribute__((noinline)) void write_the_first_reports_while_allocations_fail()
{
    const zrfl_test::module_fixture loaded_later(ZRFL_FIXTURE_MISSING);
    const void* frame  = loaded_later.code_address();
    const char* text   = nullptr;
    char listing[4096] = {};
    std::thread([&] { write_reports_while_allocations_fail(frame, text, listing); }).join();
    const std::string reports = text;
    std::fputs(reports.c_str(), stderr);
    std::fputs(listing, stderr);
    const std::string own_frame =
        "write_reports_while_allocations_fail(void const*, char const*&, char (&) [4096])";
    const std::size_t second = reports.find("\nAbnormal termination:\nsecond\n");
    const bool whole         = reports.rfind("\nAbnormal termination:\nfirst\n\nCurrent Thread: '", 0) == 0 &&
                       second != std::string::npos && reports.find("Register State (captured):\n") < second &&
                       reports.find("Stack Trace (captured):\n") < second &&
                       reports.find(own_frame) < second &&
                       reports.find("terminate_log(char const*,") < second &&
                       reports.find("Register State (from fault):\n", second) != std::string::npos &&
                       reports.find("Stack Trace (from fault):\n", second) != std::string::npos &&
                       reports.find(own_frame, second) != std::string::npos &&
                       reports.find(" exception ") == std::string::npos;
    const std::string listed = listing;
    const bool module_named  = listed.find(" " + loaded_later.path() + "+") != std::string::npos &&
                              listed.find(" zrfl_fixture_code_address+") != std::string::npos;
    std::_Exit(whole && module_named ? 0 : 1);
}

TEST_F(TerminateDeath, TheFirstReportOfAProcessNeedsNoAllocation)
{
    EXPECT_EXIT(write_the_first_reports_while_allocations_fail(), ::testing::ExitedWithCode(0), "");
}

TEST(TerminateLog, MessagesCanBeSwitchedOff)
{
    in_a_child([] {
        ASSERT_TRUE(diag::is_terminate_message_enabled());
        diag::enable_terminate_message(false);
        const std::string text =
            added_by([] { return diag::terminate_log("hidden", diag::thread_context(nullptr)); });
        diag::enable_terminate_message(true);
        EXPECT_THAT(text, StartsWith("\nAbnormal termination\n\nCurrent Thread: '"));
        EXPECT_THAT(text, Not(HasSubstr("hidden")));
    });
}

// A stream that drops what it is given, without allocating.
struct dropping_buffer : std::streambuf {
    int_type overflow(int_type c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

volatile std::sig_atomic_t reports_from_signals = 0;

void report_from_signal(int)
{
    diag::terminate_log("profile", diag::thread_context(nullptr));
    reports_from_signals = reports_from_signals + 1;
}

// Stacks captured by a profiling signal's handler, to be listed outside it.
using warm_trace                       = diag::basic_stacktrace<64>;
constexpr std::size_t warm_trace_count = 64;
alignas(warm_trace) unsigned char warm_traces[warm_trace_count][sizeof(warm_trace)];
volatile std::sig_atomic_t warm_traces_taken = 0;

void capture_from_signal(int)
{
    if (static_cast<std::size_t>(warm_traces_taken) < warm_trace_count) {
        ::new (static_cast<void*>(warm_traces[warm_traces_taken])) warm_trace;
        warm_traces_taken = warm_traces_taken + 1;
    }
}

// Adds the symbol names of the symbolic listing `text` to `names`; how many were new.
std::size_t add_symbol_names(const std::string& text, std::set<std::string>& names)
{
    static const std::regex symbolic_line(R"(\+[0-9]{8} (.*)\+[0-9]{8}$)");
    std::size_t added = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_search(line, match, symbolic_line))
            added += names.insert(match[1].str()).second;
    }
    return added;
}

// Runs `work` with SIGPROF every millisecond of processor time handled by `handler`, while `more`.
template <class Work, class More>
void under_profiling_signals(void (*handler)(int), Work work, More more)
{
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags   = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPROF, &action, nullptr);
    const itimerval every_millisecond{{0, 1000}, {0, 1000}};
    setitimer(ITIMER_PROF, &every_millisecond, nullptr);
    for (int i = 0; i < 200000 && more(); ++i)
        work();
    const itimerval off{};
    setitimer(ITIMER_PROF, &off, nullptr);
    signal(SIGPROF, SIG_IGN);
}

// Child: SIGPROF every millisecond of processor time while this thread lists symbolically, the
// handler writing a report each time, until the buffer of reports is full. A report whose signal
// landed inside the symbol layer lists numerically; without that it waits for its own thread.
// The symbols the handler's listings meet (those of the code that lists) are read once first, from
// stacks the handler only captured: reading a module's table or undecorating a name the first time
// allocates, which a handler that interrupted malloc must not.
void report_from_profiling_signals()
{
    alarm(30); // a hang ends the child instead of the test run
    dropping_buffer buffer;
    std::ostream out(&buffer);
    const diag::basic_stacktrace<64> trace;
    trace.format(out, nullptr); // reads the symbol tables, which allocates
    report_from_signal(0);
    // The same code runs while stacks are captured and while reports are written: batches of
    // captured stacks are listed until a batch names no function the earlier ones did not.
    static bool warming = true;
    const auto work     = [&] { trace.format(out, nullptr); };
    const auto more     = [] {
        return std::strlen(diag::terminate_log()) < 60000 &&
               (!warming || static_cast<std::size_t>(warm_traces_taken) < warm_trace_count);
    };
    std::set<std::string> names;
    const auto warm_until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    for (int batch = 0; std::chrono::steady_clock::now() < warm_until; ++batch) {
        warm_traces_taken = 0;
        under_profiling_signals(capture_from_signal, work, more);
        std::ostringstream listed;
        for (std::size_t i = 0; i < static_cast<std::size_t>(warm_traces_taken); ++i)
            reinterpret_cast<const warm_trace*>(warm_traces[i])->format(listed, nullptr);
        if (add_symbol_names(listed.str(), names) == 0 && batch > 1)
            break;
    }
    warming = false;
    under_profiling_signals(report_from_signal, work, more);

    const std::string reports = diag::terminate_log();
    std::size_t numeric = 0, count = 0;
    for (std::size_t at = reports.find("Stack Trace (captured):\n"); at != std::string::npos;
         at             = reports.find("Stack Trace (captured):\n", at + 1)) {
        ++count;
        const std::size_t line = at + std::strlen("Stack Trace (captured):\n");
        // A numeric line ends after the address.
        numeric += reports.compare(line, 8, "[  0] 0x") == 0 && reports.find('\n', line) - line == 24;
    }
    std::fprintf(stderr, "reports=%zu numeric=%zu signals=%d\n", count, numeric, int(reports_from_signals));
    std::_Exit(count > 1 ? 0 : 1);
}

TEST_F(TerminateDeath, AReportFromASignalHandlerNeverWaitsForItsOwnThread)
{
    // The warm-up names most functions the handler's reports meet, not surely all of them: a name
    // met first inside the handler is undecorated there with malloc, as the report's contract
    // allows, and ThreadSanitizer would end the child for that call alone. What is tested here is
    // the wait for the thread's own lock.
    const char* const inherited = std::getenv("TSAN_OPTIONS");
    const std::string saved     = inherited != nullptr ? inherited : "";
    if (zrfl_test::under_thread_sanitizer)
        setenv("TSAN_OPTIONS", (saved + ":report_signal_unsafe=0").c_str(), 1);
    EXPECT_EXIT(report_from_profiling_signals(), ::testing::ExitedWithCode(0), "reports=");
    if (inherited != nullptr)
        setenv("TSAN_OPTIONS", saved.c_str(), 1);
    else
        unsetenv("TSAN_OPTIONS");
}

TEST(TestMode, TerminateThrowsAnExceptionThatOnlyTerminateHandledRecognises)
{
    const std::size_t before = std::strlen(diag::terminate_log());
    test::terminate_handler guard;
    bool caught_as_std = false;
    try {
        try {
            diag::terminate("boom", "src/f", 12, "g");
        } catch (const std::exception&) {
            caught_as_std = true;
        }
    } catch (...) {
        EXPECT_TRUE(test::terminate_handled());
        EXPECT_TRUE(test::terminate_handled("boom"));
        EXPECT_FALSE(test::terminate_handled("boo"));
        EXPECT_FALSE(test::terminate_handled("boom "));
    }
    EXPECT_FALSE(caught_as_std);
    EXPECT_EQ(std::strlen(diag::terminate_log()), before);
    EXPECT_FALSE(diag::terminate_called());
}

TEST(TestMode, OtherExceptionsPassThroughTerminateHandled)
{
    try {
        throw std::runtime_error("other");
    } catch (...) {
        EXPECT_THROW(test::terminate_handled(), std::runtime_error);
        EXPECT_THROW(test::terminate_handled("other"), std::runtime_error);
    }
    EXPECT_FALSE(test::terminate_handled());
    EXPECT_FALSE(test::terminate_handled("boom"));
    EXPECT_TRUE(fl_diag_terminate());
}

// Whether terminate(message) in test mode throws an exception with the text `expected`.
template <class Message>
bool throws_with(const Message& message, const std::string& expected)
{
    test::terminate_handler guard;
    try {
        diag::terminate(message, nullptr, 0, nullptr);
    } catch (...) {
        return test::terminate_handled(expected);
    }
    return false;
}

TEST(TestMode, EveryMessageFormReachesTheException)
{
    EXPECT_TRUE(throws_with(std::string("text"), "text"));
    EXPECT_TRUE(throws_with(static_cast<const char*>(nullptr), ""));
    EXPECT_TRUE(throws_with(boost::format("%1% of %2%") % 3 % 4, "3 of 4"));
    EXPECT_TRUE(throws_with(boost::format("%1% of %2%") % 3, "3 of ")); // too few arguments
    std::ostringstream out;
    out << "stream " << 5;
    EXPECT_TRUE(throws_with(out, "stream 5"));

    std::stringstream both("hello world");
    std::string word;
    both >> word;
    const auto position = both.tellg();
    EXPECT_TRUE(throws_with(both, "hello world"));
    EXPECT_EQ(both.tellg(), position);
}

TEST(TestMode, Utf16MessagesAreNarrowedWithEscapes)
{
    EXPECT_TRUE(throws_with(std::u16string(u"caf\u00e9"), "caf\\u00E9"));
    EXPECT_TRUE(throws_with(u"\U0001F600!", "\\uD83D\\uDE00!"));
    EXPECT_TRUE(throws_with(static_cast<const char16_t*>(nullptr), ""));
    EXPECT_TRUE(throws_with(std::u16string(600, u'a'), std::string(511, 'a')));
    // An escape that does not fit is cut where the 511 bytes end.
    EXPECT_TRUE(throws_with(std::u16string(509, u'a') + u"\u00e9", std::string(509, 'a') + "\\u"));
}

} // namespace
