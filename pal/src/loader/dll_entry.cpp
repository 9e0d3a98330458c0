#include "zrpal/loader/dll_entry.hpp"

#include <pthread.h>

#include "zrpal/base/last_error.hpp"

namespace zrpal {

BOOL register_fork_child_handler(void (*handler)())
{
    const int status = ::pthread_atfork(nullptr, nullptr, handler);
    if (status != 0) {
        SetLastError(static_cast<DWORD>(status));
        return FALSE;
    }
    return TRUE;
}

} // namespace zrpal
