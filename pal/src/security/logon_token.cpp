#include "security/logon_token.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "zrpal/base/handle.hpp"
#include "zrpal/base/last_error.hpp"

namespace zrpal { namespace detail {

namespace {

// The file's layout: this header, then `group_count` group ids.
struct token_header {
    char magic[8];
    std::uint32_t uid;
    std::uint32_t gid;
    std::uint32_t group_count;
    std::uint32_t reserved;
};

constexpr char token_magic[8] = {'z', 'r', 'l', 'o', 'g', 'o', 'n', '1'};
constexpr int all_seals       = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
// The kernel's limit of supplementary groups.
constexpr std::uint32_t max_groups = 65536;

bool write_fully(int fd, const void* data, std::size_t size, off_t offset) noexcept
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, bytes, size, offset);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
        offset += written;
    }
    return true;
}

bool read_fully(int fd, void* data, std::size_t size, off_t offset) noexcept
{
    char* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = ::pread(fd, bytes, size, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
        offset += got;
    }
    return true;
}

} // namespace

HANDLE create_logon_token(const logon_account& account) noexcept
{
    if (account.groups.size() > max_groups) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const int fd = ::memfd_create("zrpal-logon-token", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        SetLastError(static_cast<DWORD>(errno));
        return INVALID_HANDLE_VALUE;
    }
    token_header header{};
    std::memcpy(header.magic, token_magic, sizeof header.magic);
    header.uid         = account.uid;
    header.gid         = account.gid;
    header.group_count = static_cast<std::uint32_t>(account.groups.size());
    const bool filled  = write_fully(fd, &header, sizeof header, 0) &&
                        write_fully(fd, account.groups.data(), account.groups.size() * sizeof(std::uint32_t),
                                    sizeof header) &&
                        ::fcntl(fd, F_ADD_SEALS, all_seals) == 0;
    if (!filled) {
        const DWORD error = static_cast<DWORD>(errno);
        ::close(fd);
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    return handle_from_fd(fd);
}

bool read_logon_token(HANDLE token, logon_account& account) noexcept
{
    const int fd = fd_from_handle(token);
    if (fd < 0)
        return false;
    // Only the layer's sealed file of the right size and mark is a token: a descriptor number that
    // was closed and reused for something else is refused.
    token_header header{};
    struct stat status {};
    const bool is_token = ::fcntl(fd, F_GET_SEALS) == all_seals && ::fstat(fd, &status) == 0 &&
                          read_fully(fd, &header, sizeof header, 0) &&
                          std::memcmp(header.magic, token_magic, sizeof header.magic) == 0 &&
                          header.group_count <= max_groups &&
                          static_cast<std::uint64_t>(status.st_size) ==
                              sizeof header + std::uint64_t{header.group_count} * sizeof(std::uint32_t);
    if (!is_token) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    try {
        account.groups.resize(header.group_count);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    if (!read_fully(fd, account.groups.data(), account.groups.size() * sizeof(std::uint32_t),
                    sizeof header)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    account.uid = header.uid;
    account.gid = header.gid;
    return true;
}

}} // namespace zrpal::detail
