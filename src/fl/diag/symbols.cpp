/*
 * Maps an address to the base of its committed allocation, or to a named export of the module
 * around it.
 */
#include "fl/diag/symbols.hpp"

#include "zrpal/windows.hpp"

namespace foundation { namespace core { namespace diag { namespace symbols {

const void* getModuleAddress(const void* address) noexcept
{
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(address, &info, sizeof info) == 0 || info.State != MEM_COMMIT)
        return nullptr;
    return info.AllocationBase;
}

const void* getSymbolAddress(const void* address, const char* name) noexcept
{
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, static_cast<LPCSTR>(address), &module))
        return nullptr;
    const FARPROC symbol = GetProcAddress(module, name);
    // Gives back the reference GetModuleHandleExA took, so the result stays valid only while
    // something else keeps the module loaded.
    FreeLibrary(module);
    return reinterpret_cast<const void*>(symbol);
}

}}}} // namespace foundation::core::diag::symbols
