#include "zrpal/loader/module_reference.hpp"

#include <dlfcn.h>

#include "zrpal/base/last_error.hpp"

namespace zrpal {

module_reference acquire_module_reference(const void* address) noexcept
{
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The main program's dladdr name may be its invocation name rather than a loadable path;
    // dlopen(nullptr) references it.
    void* handle = ::dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (!handle)
        handle = ::dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD);
    if (!handle)
        SetLastError(ERROR_INVALID_PARAMETER);
    return handle;
}

BOOL release_module_reference(module_reference reference) noexcept
{
    if (!reference)
        return TRUE;
    if (::dlclose(reference) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

} // namespace zrpal
