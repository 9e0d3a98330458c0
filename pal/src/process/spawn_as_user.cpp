#include "zrpal/security/logon.hpp"

#include "zrpal/base/last_error.hpp"

BOOL CreateProcessAsUserA(HANDLE, LPCSTR, LPSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD,
                          LPVOID, LPCSTR, STARTUPINFOA*, PROCESS_INFORMATION*) noexcept
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}
