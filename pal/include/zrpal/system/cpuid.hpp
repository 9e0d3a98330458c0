// The processor's identification instructions.
#pragma once

#include "zrpal/base/types.hpp"

namespace zrpal {

// The four registers one CPUID execution returns.
struct cpuid_registers {
    DWORD eax;
    DWORD ebx;
    DWORD ecx;
    DWORD edx;
};

// Executes CPUID with EAX = `leaf` and ECX = `subleaf` and returns its four registers, whatever
// the leaf (a leaf beyond the processor's highest answers what the processor answers). Never
// fails, never allocates, takes no lock; async-signal-safe.
cpuid_registers cpuid(DWORD leaf, DWORD subleaf) noexcept;

// Executes XGETBV with ECX = `index`: EDX in the high 32 bits, EAX in the low. Only valid when
// CPUID leaf 1 reports both XSAVE (ECX bit 26) and OSXSAVE (ECX bit 27); the caller checks that.
// Never allocates, takes no lock; async-signal-safe.
DWORD64 xgetbv(DWORD index) noexcept;

} // namespace zrpal
