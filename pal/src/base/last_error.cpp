/*
 * Keeps the last-error code in errno, so libc calls that set errno replace it.
 */
#include "zrpal/base/last_error.hpp"

DWORD GetLastError() noexcept
{
    return static_cast<DWORD>(errno);
}

void SetLastError(DWORD code) noexcept
{
    errno = static_cast<int>(code);
}
