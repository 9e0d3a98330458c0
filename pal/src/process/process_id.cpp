#include "zrpal/process/process_id.hpp"

#include <unistd.h>

#include <cstdint>

#include "process/proc_file.hpp"
#include "zrpal/base/handle.hpp"
#include "zrpal/base/last_error.hpp"
#include "zrpal/thread/thread.hpp"

int _getpid() noexcept
{
    return ::getpid();
}

DWORD GetCurrentProcessId() noexcept
{
    return static_cast<DWORD>(::getpid());
}

namespace zrpal {

DWORD process_id_of(HANDLE process) noexcept
{
    if (process == GetCurrentProcess())
        return static_cast<DWORD>(::getpid());
    const int fd = fd_from_handle(process);
    if (fd < 0)
        return 0;
    detail::proc_path path("/proc/self/fdinfo/");
    path.append(static_cast<std::uint64_t>(fd));
    // Only a process descriptor has a "Pid:" line; "Pid:\t-1" (reaped) is not well formed, 0 is
    // another namespace.
    detail::named_field pid;
    if (!detail::read_field(path.c_str(), "Pid", &pid) || !pid.found || !pid.well_formed || pid.value == 0 ||
        pid.value > UINT32_MAX) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return static_cast<DWORD>(pid.value);
}

} // namespace zrpal
