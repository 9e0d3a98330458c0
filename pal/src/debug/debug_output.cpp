#include "zrpal/debug/debug_output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "zrpal/file/private_file.hpp"
#include "zrpal/process/environment.hpp"

namespace zrpal {

namespace {

std::atomic<debug_output_hook> hook_slot{nullptr};


} // namespace

debug_output_hook set_debug_output_hook(debug_output_hook hook) noexcept
{
    return hook_slot.exchange(hook, std::memory_order_acq_rel);
}

bool tracer_attached() noexcept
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
