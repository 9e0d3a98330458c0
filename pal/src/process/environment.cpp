#include "zrpal/process/environment.hpp"

#include <cstdlib>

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
