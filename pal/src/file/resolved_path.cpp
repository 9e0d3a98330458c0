#include "zrpal/file/resolved_path.hpp"

#include <limits.h>

#include <cerrno>
#include <cstdlib>

#include "zrpal/base/last_error.hpp"

static_assert(zrpal::max_resolved_path >= PATH_MAX, "realpath writes up to PATH_MAX bytes");

namespace zrpal {

BOOL resolve_path(const char* path, char* resolved, std::size_t size) noexcept
{
    if (path == nullptr || resolved == nullptr || size < max_resolved_path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (::realpath(path, resolved) == nullptr) {
        SetLastError(static_cast<DWORD>(errno));
        return FALSE;
    }
    return TRUE;
}

} // namespace zrpal
