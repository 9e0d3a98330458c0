#include "zrpal/debug/debug_output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "zrpal/file/private_file.hpp"
#include "zrpal/process/environment.hpp"

namespace zrpal {

namespace {

std::atomic<debug_output_hook> hook_slot{nullptr};

// How long an answer of the status file stands.
constexpr std::uint64_t tracer_check_interval_ns = 5000000;

// The last answer: the monotonic time of the check in nanoseconds shifted left by one, with the
// answer in the low bit; 0 before the first check.
std::atomic<std::uint64_t> tracer_answer{0};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "the tracer answer is one lock-free word");

std::uint64_t monotonic_ns() noexcept
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

// Reads the TracerPid line of /proc/self/status.
bool read_tracer_attached() noexcept
{
    const int saved_errno = errno;
    const int fd          = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        errno = saved_errno;
        return false;
    }
    char buffer[4096];
    std::size_t size = 0;
    while (size < sizeof buffer - 1) {
        const ssize_t got = ::read(fd, buffer + size, sizeof buffer - 1 - size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        size += static_cast<std::size_t>(got);
    }
    ::close(fd);
    errno            = saved_errno;
    buffer[size]     = '\0';
    const char* line = std::strstr(buffer, "\nTracerPid:");
    if (!line)
        return false;
    line += std::strlen("\nTracerPid:");
    while (*line == ' ' || *line == '\t')
        ++line;
    return *line >= '1' && *line <= '9';
}

} // namespace

debug_output_hook set_debug_output_hook(debug_output_hook hook) noexcept
{
    return hook_slot.exchange(hook, std::memory_order_acq_rel);
}

bool tracer_attached() noexcept
{
    const std::uint64_t now    = monotonic_ns();
    const std::uint64_t answer = tracer_answer.load(std::memory_order_relaxed);
    if (answer != 0 && now - (answer >> 1) < tracer_check_interval_ns)
        return (answer & 1) != 0;
    const bool attached = read_tracer_attached();
    // Threads checking at once all store an answer of their own: any of them will do.
    tracer_answer.store((now << 1) | (attached ? 1 : 0), std::memory_order_relaxed);
    return attached;
}

} // namespace zrpal

void OutputDebugStringA(LPCSTR text) noexcept
{
    if (!text)
        return;
    if (const zrpal::debug_output_hook hook = zrpal::hook_slot.load(std::memory_order_acquire)) {
        hook(text);
        return;
    }
    if (!zrpal::tracer_attached())
        return;
    const int saved_errno = errno;
    zrpal::write_file_fully(GetStdHandle(STD_ERROR_HANDLE), text, std::strlen(text));
    errno = saved_errno;
}
