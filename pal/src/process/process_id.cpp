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

namespace zrpal {

namespace {

struct pid_line {
    std::uint64_t pid = 0;
    bool found = false, well_formed = false;
};

// The "Pid:" line of a process descriptor's fdinfo; "Pid:\t-1" (reaped) is not well formed.
bool visit_pid(const char* line, std::size_t length, void* context) noexcept
{
    auto& result = *static_cast<pid_line*>(context);
    if (!detail::field_value(line, length, "Pid", &result.pid, &result.well_formed))
        return true;
    result.found = true;
    return false;
}

} // namespace

DWORD process_id_of(HANDLE process) noexcept
{
    if (process == GetCurrentProcess())
        return static_cast<DWORD>(::getpid());
    const int fd = fd_from_handle(process);
    if (fd < 0)
        return 0;
    detail::proc_path path("/proc/self/fdinfo/");
    path.append(static_cast<std::uint64_t>(fd));
    pid_line line;
    if (!detail::for_each_line(path.c_str(), &visit_pid, &line) || !line.found || !line.well_formed ||
        line.pid == 0 || line.pid > UINT32_MAX) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return static_cast<DWORD>(line.pid);
}

} // namespace zrpal
