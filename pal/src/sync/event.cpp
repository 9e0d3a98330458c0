#include "zrpal/sync/event.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "base/handle_record.hpp"
#include "zrpal/base/handle.hpp"
#include "zrpal/base/last_error.hpp"

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL, BOOL initially_set, LPCSTR name) noexcept
{
    if (name != nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    const int fd = ::eventfd(initially_set ? 1u : 0u, EFD_CLOEXEC);
    if (fd < 0) {
        SetLastError(static_cast<DWORD>(errno));
        return nullptr;
    }
    const bool inherit = attributes != nullptr && attributes->bInheritHandle != FALSE;
    if (!zrpal::detail::record_handle(fd, inherit)) {
        const DWORD error = GetLastError();
        ::close(fd);
        SetLastError(error);
        return nullptr;
    }
    return zrpal::handle_from_fd(fd);
}
