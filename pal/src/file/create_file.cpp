#include "zrpal/file/create_file.hpp"

#include "zrpal/base/handle.hpp"
#include "zrpal/base/last_error.hpp"

HANDLE CreateFileA(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) noexcept
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return INVALID_HANDLE_VALUE;
}

DWORD SetFilePointer(HANDLE, LONG, LONG*, DWORD) noexcept
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return INVALID_SET_FILE_POINTER;
}

BOOL SetEndOfFile(HANDLE) noexcept
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}
