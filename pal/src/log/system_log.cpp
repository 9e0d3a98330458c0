#include "zrpal/log/system_log.hpp"

#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "zrpal/base/last_error.hpp"

namespace zrpal {

namespace {

constexpr int facility_user = 1 << 3;

std::atomic<int> log_socket{-1};

// The process's socket for the system log, made at the first call; -1 with errno set on failure.
int system_log_socket() noexcept
{
    int fd = log_socket.load(std::memory_order_acquire);
    if (fd >= 0)
        return fd;
    const int made = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (made < 0)
        return -1;
    if (log_socket.compare_exchange_strong(fd, made, std::memory_order_acq_rel))
        return made;
    ::close(made); // another thread was first
    return fd;
}

} // namespace

BOOL write_system_log(const char* socket_path, system_log_level level, const char* text,
                      std::size_t size) noexcept
{
    const int saved_errno = errno;
    sockaddr_un address{};
    address.sun_family      = AF_UNIX;
    const std::size_t chars = std::strlen(socket_path);
    if (chars >= sizeof address.sun_path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::memcpy(address.sun_path, socket_path, chars + 1);

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    if (std::strftime(stamp, sizeof stamp, "%b %e %T", &local) == 0)
        stamp[0] = '\0';
    char head[128];
    const int head_size =
        std::snprintf(head, sizeof head, "<%d>%s %.64s[%ld]: ", facility_user | static_cast<int>(level),
                      stamp, program_invocation_short_name, static_cast<long>(::getpid()));
    iovec parts[2];
    parts[0].iov_base = head;
    parts[0].iov_len  = head_size > 0 ? static_cast<std::size_t>(head_size) : 0;
    parts[1].iov_base = const_cast<char*>(text);
    parts[1].iov_len  = size;
    msghdr message{};
    message.msg_name    = &address;
    message.msg_namelen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + chars + 1);
    message.msg_iov     = parts;
    message.msg_iovlen  = 2;

    const int fd = system_log_socket();
    if (fd < 0) {
        SetLastError(static_cast<DWORD>(errno));
        return FALSE;
    }
    ssize_t sent;
    do
        sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        SetLastError(static_cast<DWORD>(errno));
        return FALSE;
    }
    errno = saved_errno;
    return TRUE;
}

} // namespace zrpal
