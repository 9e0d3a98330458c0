#include "zrpal/process/terminate_process.hpp"

#include <unistd.h>

#include "zrpal/base/last_error.hpp"
#include "zrpal/thread/thread.hpp"

BOOL TerminateProcess(HANDLE process, UINT code) noexcept
{
    if (process != GetCurrentProcess()) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    const int status = (code & 0xFFu) != 0 ? static_cast<int>(code & 0xFFu) : code != 0 ? 1 : 0;
    ::_exit(status);
}
