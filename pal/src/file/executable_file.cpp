#include "zrpal/file/executable_file.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zrpal {

namespace {

// Errors of a name lookup that say the name leads to nothing: a missing or unreadable directory on
// the way, a component that is no directory, too many links, too long a name, a stale network file.
bool means_absent(int error) noexcept
{
    switch (error) {
    case EACCES:
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
    case ESTALE:
        return true;
    default:
        return false;
    }
}

// The answer for a failed lookup; errno becomes `error` when it is a failure, else `saved`.
executable_file_status from_error(int error, int saved) noexcept
{
    if (means_absent(error)) {
        errno = saved;
        return executable_file_status::absent;
    }
    errno = error;
    return executable_file_status::failed;
}

} // namespace

executable_file_status check_executable_file(const char* path) noexcept
{
    if (path == nullptr)
        return executable_file_status::absent;
    const int saved = errno;
    struct stat status;
    if (::stat(path, &status) != 0)
        return from_error(errno, saved);
    if (!S_ISREG(status.st_mode)) {
        errno = saved;
        return executable_file_status::absent;
    }
    // The effective ids decide, as they do for execve.
    if (::faccessat(AT_FDCWD, path, X_OK, AT_EACCESS) != 0)
        return from_error(errno, saved);
    errno = saved;
    return executable_file_status::executable;
}

} // namespace zrpal
