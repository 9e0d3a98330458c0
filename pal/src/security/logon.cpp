#include "zrpal/security/logon.hpp"

#include "zrpal/base/last_error.hpp"

namespace zrpal {

void set_logon_configuration_directory(const char*) noexcept {}

} // namespace zrpal

BOOL LogonUserA(LPCSTR, LPCSTR, LPCSTR, DWORD, DWORD, PHANDLE) noexcept
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}
