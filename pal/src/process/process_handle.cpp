#include "zrpal/process/process_handle.hpp"

#include "zrpal/base/last_error.hpp"

DWORD WaitForSingleObject(HANDLE, DWORD) noexcept
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return WAIT_FAILED;
}

BOOL GetExitCodeProcess(HANDLE, LPDWORD) noexcept
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

HANDLE OpenProcess(DWORD, BOOL, DWORD) noexcept
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return nullptr;
}
