#include "zrpal/process/environment.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "zrpal/base/handle.hpp"
#include "zrpal/base/last_error.hpp"

HANDLE GetStdHandle(DWORD which) noexcept
{
    switch (which) {
    case STD_INPUT_HANDLE:
        return zrpal::handle_from_fd(0);
    case STD_OUTPUT_HANDLE:
        return zrpal::handle_from_fd(1);
    case STD_ERROR_HANDLE:
        return zrpal::handle_from_fd(2);
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
}

int _putenv_s(const char* name, const char* value) noexcept
{
    if (name == nullptr || value == nullptr || *name == '\0' || std::strchr(name, '=') != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return EINVAL;
    }
    const int result = *value == '\0' ? ::unsetenv(name) : ::setenv(name, value, 1);
    return result == 0 ? 0 : errno;
}

namespace zrpal {

const char* read_environment(const char* name) noexcept
{
    return name == nullptr ? nullptr : ::secure_getenv(name);
}

const char* const* environment_entries() noexcept
{
    return environ;
}

} // namespace zrpal
