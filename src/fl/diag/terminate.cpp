#include "fl/diag/terminate.hpp"

#include <atomic>
#include <boost/format.hpp>
#include <boost/interprocess/streams/bufferstream.hpp>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <ostream>
#include <sstream>
#include <thread>

#include "fl/diag/lazy_instance.hpp"
#include "fl/diag/stacktrace.hpp"
#include "fl/diag/symbol_handler.hpp"
#include "fl/diag/terminate_mode.hpp"
#include "fl/diag/thread_context.hpp"
#include "fl/diag/thread_name.hpp"
#include "fl/diag/windows/safe_mutex.hpp"
#include "zrpal/windows.hpp"

namespace foundation { namespace core { namespace diag {

namespace {

constexpr std::size_t buffer_size      = 65536;
constexpr std::size_t final_text_size  = 4096; // wide characters of the final assertion's text
constexpr std::size_t final_file_size  = 261;  // wide characters of its file text, with the zero
constexpr std::size_t narrow_text_size = 512;  // bytes of a narrowed UTF-16 message, with the zero

// The calling thread's test flag, and whether it is writing a report right now.
thread_local bool test_flag      = false;
thread_local bool writing_report = false;

// True when the variable is set to anything but exactly "0" (the empty value included).
bool set_other_than_zero(const char* value) noexcept
{
    return value != nullptr && std::strcmp(value, "0") != 0;
}

const char* text_or_unknown(const char* text) noexcept
{
    return text != nullptr && *text != '\0' ? text : "<unknown>";
}

// Widens `source` into `destination` of `size` units, always terminated: as UTF-8, cut after the
// last whole character that fits; a text that is not UTF-8 byte by byte. Returns the units written.
std::size_t widen(WCHAR* destination, std::size_t size, const char* source) noexcept
{
    std::size_t converted = 0;
    if (mbstowcs_s(&converted, destination, size, source, _TRUNCATE) != EILSEQ)
        return converted > 0 ? converted - 1 : 0;
    std::size_t n = 0;
    for (; source[n] != '\0' && n + 1 < size; ++n)
        destination[n] = static_cast<unsigned char>(source[n]);
    destination[n] = u'\0';
    return n;
}

// The runtime's assertion report for `message` (already chosen: null when messages are disabled),
// `file`, `line` and `function`; ends the process. The text is "<message>\n\nFunction: <function>";
// a message too long for it is cut so that the function text stays whole. Never allocates.
[[noreturn]] void final_step(const char* message, const char* file, int line, const char* function) noexcept
{
    WCHAR suffix[final_text_size];
    const std::size_t suffix_length = widen(suffix, final_text_size, "\n\nFunction: ");
    const std::size_t function_length =
        widen(suffix + suffix_length, final_text_size - suffix_length, text_or_unknown(function));
    const std::size_t tail = suffix_length + function_length;

    WCHAR text[final_text_size];
    const std::size_t message_length = widen(text, final_text_size - tail, message != nullptr ? message : "");
    std::memcpy(text + message_length, suffix, (tail + 1) * sizeof(WCHAR));

    WCHAR file_text[final_file_size];
    widen(file_text, final_file_size, text_or_unknown(file));
    _wassert(text, file_text, static_cast<unsigned int>(line));
}

// The final assertion of a failure inside the handler itself.
[[noreturn]] void internal_failure(int line, const char* function) noexcept
{
    final_step("exception during abnormal termination", "fl/diag/terminate", line, function);
}

// Writes all of [text, text + size) to standard error; gives up on an error. Never allocates.
void write_to_stderr(const char* text, std::size_t size) noexcept
{
    zrpal::write_file_fully(GetStdHandle(STD_ERROR_HANDLE), text, size);
}

// Takes the re-entrant `lock` within `wait_ms` milliseconds; gives up at once when `give_up` (may be
// null) says so while another owns it. Never allocates or throws.
bool lock_within(windows::safe_mutex& lock, unsigned wait_ms, bool (*give_up)() noexcept) noexcept
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (!lock.try_lock()) {
        if ((give_up != nullptr && give_up()) || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// How deep the calling thread is inside report_locks.
thread_local unsigned report_lock_depth = 0;

// The handler's lock, held for the guard's lifetime, and the calling thread marked as inside it
// from before the lock until after the unlock. A guard made on a thread that is inside another one
// (a signal handler that interrupted it) takes the lock only when the thread owns it; else, since
// that thread is waiting for the lock or taking or giving it back and cannot go on before the
// handler returns, it does not get the lock instead of waiting for itself. A guard made on a thread
// inside the symbol layer (a signal handler that interrupted a listing) waits at most a second: the
// report that holds the lock may be waiting for the layer the interrupted code holds. Never
// allocates or throws.
class report_lock {
public:
    explicit report_lock(windows::safe_mutex& lock) noexcept : lock_(lock)
    {
        const bool inside = report_lock_depth > 0;
        ++report_lock_depth;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (inside) {
            owns_ = lock_.try_lock();
        } else if (zrpal::symbol_layer_entered_by_this_thread()) {
            owns_ = lock_within(lock_, 1000, nullptr);
        } else {
            lock_.lock();
            owns_ = true;
        }
        if (!owns_)
            leave();
    }
    ~report_lock()
    {
        if (!owns_)
            return;
        lock_.unlock();
        leave();
    }
    report_lock(const report_lock&)            = delete;
    report_lock& operator=(const report_lock&) = delete;

    explicit operator bool() const noexcept { return owns_; }

private:
    static void leave() noexcept
    {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        --report_lock_depth;
    }

    windows::safe_mutex& lock_;
    bool owns_ = false;
};

// The symbol handler and the symbol layer, held by a report for its symbolic listing. A report may
// be written from a signal handler that interrupted its own thread inside them, or while another
// thread is stuck inside them: the report then lists numerically instead of waiting for itself or
// for ever. Never allocates, never throws.
class symbol_reservation {
public:
    symbol_reservation() noexcept
    {
        try {
            handler_ = &detail::symbol_handler::get();
        } catch (...) {
            return;
        }
        if (!take_within(handler_->lock()))
            return;
        if (!zrpal::try_hold_symbol_layer(wait_ms)) {
            handler_->lock().unlock();
            return;
        }
        held_ = true;
    }
    ~symbol_reservation()
    {
        if (!held_)
            return;
        zrpal::release_symbol_layer();
        handler_->lock().unlock();
    }
    symbol_reservation(const symbol_reservation&)            = delete;
    symbol_reservation& operator=(const symbol_reservation&) = delete;

    explicit operator bool() const noexcept { return held_; }

private:
    // How long a report waits for another thread to leave the symbols, for each lock.
    static constexpr unsigned wait_ms = 1000;

    // The re-entrant lock, taken at once by its owner, else within wait_ms; never when this thread
    // is inside it without owning it (a signal handler that interrupted it taking or giving back the
    // lock), which it cannot leave before the report ends.
    static bool take_within(windows::safe_mutex& lock) noexcept
    {
        return lock_within(lock, wait_ms, &detail::symbol_handler::entered_by_this_thread);
    }

    detail::symbol_handler* handler_ = nullptr;
    bool held_                       = false;
};

// The termination handler of the process: the buffer of all reports and its writer.
class terminate_impl {
public:
    // Thrown by terminate() in test mode. Derives from nothing, so that handlers for
    // std::exception let it pass.
    struct terminate_exception {
        std::string message;
    };

    terminate_impl() : stream(buffer, buffer_size - 1, std::ios_base::out)
    {
        message_enabled.store(!set_other_than_zero(zrpal::read_environment("ZR_DISABLE_TERMINATE_MESSAGE")));
        std::memset(buffer, 0, sizeof buffer);
        const char* const dialog = zrpal::read_environment("ZR_DISABLE_TERMINATE_DIALOG");
        if (set_other_than_zero(dialog)) {
            disable_terminate_dialog();
        } else if (dialog == nullptr) {
            const char* const crash_mode = zrpal::read_environment("ZR_CRASH_MODE");
            if (crash_mode != nullptr && *crash_mode != '\0' && std::strcmp(crash_mode, "default") != 0 &&
                std::strcmp(crash_mode, "continue") != 0)
                disable_terminate_dialog();
        }
    }

    // Appends one report; the caller holds `lock`. An empty `context` captures the calling thread's
    // registers and stack here. Never throws: failures are recorded in the report. When the symbols
    // cannot be had (see symbol_reservation), the stack is the calling thread's, listed numerically.
    void write_report(bool assertion, const char* message, const thread_context& context, const char* file,
                      int line, const char* function) noexcept
    {
        if (stream.tellp() < 0)
            return;
        const bool outer = !writing_report;
        writing_report   = true;
        stream << '\n';
        try {
            const symbol_reservation symbols;
            stream << (assertion ? "Assertion" : "Abnormal termination");
            if (function != nullptr && *function != '\0')
                stream << " in " << function;
            if (file != nullptr && *file != '\0')
                stream << " at " << file << " line " << line;
            if (message_enabled.load())
                stream << ":\n" << message;
            stream << "\n\n";
            char name[64] = "<unknown>";
            getCurrentThreadName(name, sizeof name);
            stream << "Current Thread: '" << name << "' id " << GetCurrentThreadId() << "\n\n";
            if (context) {
                stream << "Register State (from fault):\n";
                context.format(stream);
            } else {
                const thread_context now;
                stream << "Register State (captured):\n";
                now.format(stream);
            }
            if (context && symbols) {
                stream << "\nStack Trace (from fault):\n";
                const basic_stacktrace<128> trace(context, 0);
                trace.format(stream, nullptr);
            } else {
                stream << "\nStack Trace (captured):\n";
                const basic_stacktrace<128> trace(0);
                if (symbols) {
                    trace.format(stream, nullptr);
                } else {
                    stream << numeric;
                    trace.format(stream, nullptr);
                    stream << symbolic;
                }
            }
        } catch (const std::exception& e) {
            stream << e.what() << " exception during abnormal termination\n";
        } catch (...) {
            stream << "Unknown exception during abnormal termination\n";
        }
        stream << '\n' << std::flush;
        if (outer)
            writing_report = false;
    }

    windows::safe_mutex lock;
    char buffer[buffer_size];
    boost::interprocess::obufferstream stream;
    bool called = false;
    // Read without the lock by the final step of terminate().
    std::atomic<bool> message_enabled{true};
};

detail::lazy_instance<terminate_impl> instance;

terminate_impl& term() noexcept
{
    try {
        return instance.get();
    } catch (...) {
        internal_failure(__LINE__, __PRETTY_FUNCTION__);
    }
}

[[noreturn]] void terminate_text(const char* message, const char* file, int line, const char* function)
{
    if (message == nullptr)
        message = "";
    terminate_impl& t = term();
    if (writing_report) // a check failed inside the report writer: no second report
        final_step(t.message_enabled.load() ? message : nullptr, file, line, function);
    if (test_flag && std::uncaught_exceptions() == 0)
        throw terminate_impl::terminate_exception{message};
    {
        const report_lock guard(t.lock);
        const std::streamoff start = guard ? std::streamoff(t.stream.tellp()) : std::streamoff(-1);
        if (guard)
            t.write_report(true, message, thread_context(nullptr), file, line, function);
        t.called = true;
        // Nothing collects the buffer from a dead process here: where the runtime's report goes to
        // standard error, the termination report goes there first.
        if (start >= 0 && _set_error_mode(_REPORT_ERRMODE) == _OUT_TO_STDERR) {
            const char* const report = t.buffer + start;
            write_to_stderr(report, std::strlen(report));
        }
    }
    final_step(t.message_enabled.load() ? message : nullptr, file, line, function);
}

// Narrows UTF-16 `message` (null: empty) into `out`: units below 128 as themselves, the others as
// "\u" and four upper-case hexadecimal digits; output beyond 511 bytes is dropped.
void narrow(const char16_t* message, char (&out)[narrow_text_size]) noexcept
{
    std::memset(out, 0, sizeof out);
    std::size_t n  = 0;
    const auto put = [&](char c) {
        if (n < narrow_text_size - 1)
            out[n++] = c;
    };
    for (; message != nullptr && *message != u'\0'; ++message) {
        const unsigned unit = *message;
        if (unit < 128) {
            put(static_cast<char>(unit));
            continue;
        }
        put('\\');
        put('u');
        for (int shift = 12; shift >= 0; shift -= 4)
            put("0123456789ABCDEF"[(unit >> shift) & 0xF]);
    }
}

} // namespace

void terminate(const boost::basic_format<char>& message, const char* file, int line, const char* function)
{
    std::string text;
    try {
        boost::basic_format<char> lenient(message);
        lenient.exceptions(boost::io::no_error_bits);
        text = lenient.str();
    } catch (...) {
        text.clear();
    }
    terminate_text(text.c_str(), file, line, function);
}

void terminate(const std::ostringstream& message, const char* file, int line, const char* function)
{
    terminate_text(message.str().c_str(), file, line, function);
}

void terminate(const std::string& message, const char* file, int line, const char* function)
{
    terminate_text(message.c_str(), file, line, function);
}

void terminate(const std::stringstream& message, const char* file, int line, const char* function)
{
    terminate_text(message.str().c_str(), file, line, function);
}

void terminate(const char* message, const char* file, int line, const char* function)
{
    terminate_text(message, file, line, function);
}

void terminate(const std::u16string& message, const char* file, int line, const char* function)
{
    terminate(message.c_str(), file, line, function);
}

void terminate(const char16_t* message, const char* file, int line, const char* function)
{
    char text[narrow_text_size];
    narrow(message, text);
    terminate_text(text, file, line, function);
}

const char* terminate_log(const char* message, const thread_context& context)
{
    try {
        terminate_impl& t      = term();
        const DWORD last_error = GetLastError(); // the interrupted code's, when a signal handler reports
        {
            const report_lock guard(t.lock);
            if (guard)
                t.write_report(false, message != nullptr ? message : "", context, nullptr, 0, nullptr);
        }
        SetLastError(last_error);
        return t.buffer;
    } catch (...) {
        internal_failure(__LINE__, __PRETTY_FUNCTION__);
    }
}

const char* terminate_log(const char* message, const EXCEPTION_POINTERS* pointers)
{
    return terminate_log(message, thread_context(pointers));
}

const char* terminate_log()
{
    try {
        terminate_impl& t = term();
        const report_lock guard(t.lock);
        return t.buffer;
    } catch (...) {
        internal_failure(__LINE__, __PRETTY_FUNCTION__);
    }
}

bool terminate_called()
{
    try {
        terminate_impl& t = term();
        const report_lock guard(t.lock);
        return t.called;
    } catch (...) {
        internal_failure(__LINE__, __PRETTY_FUNCTION__);
    }
}

void enable_terminate_message(bool on)
{
    terminate_impl& t = term();
    const report_lock guard(t.lock);
    t.message_enabled.store(on);
}

bool is_terminate_message_enabled()
{
    terminate_impl& t = term();
    const report_lock guard(t.lock);
    return t.message_enabled.load();
}

void disable_terminate_dialog()
{
    _set_error_mode(_OUT_TO_STDERR);
    _set_abort_behavior(_WRITE_ABORT_MSG | _CALL_REPORTFAULT, _WRITE_ABORT_MSG | _CALL_REPORTFAULT);
}

namespace detail {

bool& terminate_test_flag() noexcept
{
    return test_flag;
}

void build_terminate_handler() noexcept
{
    term();
}

bool handling_terminate_exception(const std::string* message)
{
    build_terminate_handler();
    if (!std::current_exception())
        return false;
    try {
        throw;
    } catch (const terminate_impl::terminate_exception& e) {
        return message == nullptr || e.message == *message;
    }
}

} // namespace detail
}}} // namespace foundation::core::diag
