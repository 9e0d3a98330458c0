#include "zrpal/module/interposing_module.hpp"

#include <dlfcn.h>
#include <link.h>

#include "zrpal/base/last_error.hpp"

namespace zrpal {

HMODULE load_interposing_module(LPCSTR soname, LPCSTR symbol) noexcept
{
    if (soname == nullptr || symbol == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    void* handle = dlopen(soname, RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    link_map* module = nullptr;
    link_map* owner  = nullptr;
    Dl_info info{};
    // The definition every module binds to, and the module that holds it.
    void* definition = dlsym(RTLD_DEFAULT, symbol);
    if (dlinfo(handle, RTLD_DI_LINKMAP, &module) != 0 || definition == nullptr ||
        dladdr1(definition, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) == 0 ||
        owner != module) {
        dlclose(handle);
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return info.dli_fbase;
}

} // namespace zrpal
