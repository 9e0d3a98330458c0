#include "zrpal/base/handle.hpp"

#include <climits>

#include "zrpal/base/last_error.hpp"

namespace zrpal {

HANDLE handle_from_fd(int fd) noexcept
{
    if (fd < 0)
        return INVALID_HANDLE_VALUE;
    return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(fd) + 1);
}

int fd_from_handle(HANDLE handle) noexcept
{
    const auto value = reinterpret_cast<LONG_PTR>(handle);
    if (value <= 0 || value > static_cast<LONG_PTR>(INT_MAX) + 1) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    return static_cast<int>(value - 1);
}

} // namespace zrpal
