#include "zrpal/system/cpuid.hpp"

#include <cpuid.h>

namespace zrpal {

cpuid_registers cpuid(DWORD leaf, DWORD subleaf) noexcept
{
    cpuid_registers r{0, 0, 0, 0};
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
}

DWORD64 xgetbv(DWORD index) noexcept
{
    DWORD eax = 0;
    DWORD edx = 0;
    // Spelled as its bytes so that no -mxsave is needed.
    __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(eax), "=d"(edx) : "c"(index));
    return (static_cast<DWORD64>(edx) << 32) | eax;
}

} // namespace zrpal
