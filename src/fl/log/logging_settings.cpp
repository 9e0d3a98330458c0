/*
 * Keeps two process-wide limits in atomics, which threads read and replace without a lock, and
 * fills them from environment variables. The text goes through a strict decimal parser; what it
 * refuses is reported on standard error and leaves the stored limit alone. Each limit is
 * independent, so a reader may see one new value beside an old one.
 */
#include "fl/log/logging_settings.hpp"

#include <algorithm>
#include <atomic>
#include <limits>

#include "zrpal/windows.hpp"

namespace foundation { namespace core { namespace log { namespace internal {

namespace {

std::atomic<std::int64_t> exit_wait_ms{5000};
std::atomic<std::uint64_t> queue_limit{std::uint64_t{64} << 20};

} // namespace

std::chrono::milliseconds exit_wait_time() noexcept
{
    return std::chrono::milliseconds(exit_wait_ms.load(std::memory_order_relaxed));
}

std::uint64_t queue_limit_bytes() noexcept
{
    return queue_limit.load(std::memory_order_relaxed);
}

void set_exit_wait_time(std::chrono::milliseconds wait) noexcept
{
    exit_wait_ms.store(wait.count(), std::memory_order_relaxed);
}

void set_queue_limit_bytes(std::uint64_t limit) noexcept
{
    queue_limit.store(limit, std::memory_order_relaxed);
}

bool parse_unsigned_setting(const char* text, std::uint64_t& value) noexcept
{
    if (*text == '+')
        ++text;
    // Tested after the sign, so a lone "+" is refused just like an empty text.
    if (*text == '\0')
        return false;
    std::uint64_t result = 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9')
            return false;
        const auto digit = static_cast<std::uint64_t>(*text - '0');
        // Tests before multiplying, since unsigned overflow would wrap silently. With result at
        // 1844674407370955161, a digit of 5 passes and gives 2^64-1, while 6 lowers the bound to
        // 1844674407370955160 and is refused.
        if (result > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return false;
        result = result * 10 + digit;
    }
    // Written only on success, so a refused text leaves the caller's value as it was.
    value = result;
    return true;
}

void read_logging_settings() noexcept
{
    const auto read = [](const char* name, std::uint64_t& value) {
        const char* text = zrpal::read_environment(name);
        if (!text)
            return false;
        if (parse_unsigned_setting(text, value))
            return true;
        report_on_standard_error(std::string("foundation::core::log: ") + name +
                                 " is not an unsigned number; the default is kept");
        return false;
    };
    try {
        std::uint64_t value = 0;
        // A wait beyond a day is a day: the setting is a bound, not a way to wait forever.
        if (read("ZR_DIAGNOSTIC_EXIT_WAIT_MS", value))
            set_exit_wait_time(std::chrono::milliseconds(std::min<std::uint64_t>(value, 86400000)));
        if (read("ZR_DIAGNOSTIC_QUEUE_LIMIT", value))
            set_queue_limit_bytes(value);
    } catch (...) {
        // Out of memory for the message: the defaults stay.
    }
}

void report_on_standard_error(const std::string& line) noexcept
{
    try {
        // Joined first so that the text and its line feed go out in one call.
        const std::string text = line + "\n";
        zrpal::write_file_fully(GetStdHandle(STD_ERROR_HANDLE), text.data(), text.size());
    } catch (...) {
        // Nothing to report with.
    }
}

}}}} // namespace foundation::core::log::internal
