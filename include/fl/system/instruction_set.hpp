// The processor's instruction-set features, as one snapshot of its identification registers.
#pragma once

#include <cstdint>
#include <string>

#include "fl/export.hpp"

namespace foundation { namespace core { namespace system {

namespace detail {
struct instruction_set_access;
}

namespace x86_64 {

// One snapshot of CPUID and XGETBV taken at construction: one flag per feature and the list of
// the supported ones. Immutable after construction; copies are independent; any number of threads
// may read one object at once. Features gated on a vendor are false on any other vendor.
class InstructionSet {
public:
    // Takes the snapshot. Throws only std::bad_alloc.
    FL_CORE_API InstructionSet();

    // " NAME " for every supported feature, in the order of the accessors below (two blanks
    // between adjacent names); "" when none is supported. Allocates; throws only std::bad_alloc.
    FL_CORE_API std::string getFeatureString() const;

    bool ABM() const { return isAMD && bit(f81Ecx, 5); }
    bool ADX() const { return bit(f7Ebx, 19); }
    bool AES() const { return bit(f1Ecx, 25); }
    bool AVX() const { return bit(f1Ecx, 28); }
    bool AVX2() const { return bit(f7Ebx, 5); }
    bool AVX512CD() const { return bit(f7Ebx, 28); }
    bool AVX512ER() const { return bit(f7Ebx, 27); }
    bool AVX512F() const { return bit(f7Ebx, 16); }
    bool AVX512PF() const { return bit(f7Ebx, 26); }
    bool BMI1() const { return bit(f7Ebx, 3); }
    bool BMI2() const { return bit(f7Ebx, 8); }
    bool CLFSH() const { return bit(f1Edx, 19); }
    bool CMOV() const { return bit(f1Edx, 15); }
    bool CMPXCHG16B() const { return bit(f1Ecx, 13); }
    bool CX8() const { return bit(f1Edx, 8); }
    bool ERMS() const { return bit(f7Ebx, 9); }
    bool F16C() const { return bit(f1Ecx, 29); }
    bool FMA() const { return bit(f1Ecx, 12); }
    bool FSGSBASE() const { return bit(f7Ebx, 0); }
    bool FXSR() const { return bit(f1Edx, 24); }
    bool HLE() const { return isIntel && bit(f7Ebx, 4); }
    bool HYPERVISOR() const { return bit(f1Ecx, 31); }
    bool INVPCID() const { return bit(f7Ebx, 10); }
    bool LAHF() const { return bit(f81Ecx, 0); }
    bool LZCNT() const { return isIntel && bit(f81Ecx, 5); }
    bool MMX() const { return bit(f1Edx, 23); }
    bool MMXEXT() const { return isAMD && bit(f81Edx, 22); }
    bool MONITOR() const { return bit(f1Ecx, 3); }
    bool MOVBE() const { return bit(f1Ecx, 22); }
    bool MSR() const { return bit(f1Edx, 5); }
    bool OSXSAVE() const { return bit(f1Ecx, 27); }
    bool OSYMMSAVE() const { return (xcr0 & 6u) == 6u; }
    bool PCLMULQDQ() const { return bit(f1Ecx, 1); }
    bool POPCNT() const { return bit(f1Ecx, 23); }
    bool PREFETCHWT1() const { return bit(f7Ecx, 0); }
    bool RDRAND() const { return bit(f1Ecx, 30); }
    bool RDSEED() const { return bit(f7Ebx, 18); }
    bool RDTSCP() const { return isIntel && bit(f81Edx, 27); }
    bool RTM() const { return isIntel && bit(f7Ebx, 11); }
    bool SEP() const { return bit(f1Edx, 11); }
    bool SHA() const { return bit(f7Ebx, 29); }
    bool SSE() const { return bit(f1Edx, 25); }
    bool SSE2() const { return bit(f1Edx, 26); }
    bool SSE3() const { return bit(f1Ecx, 0); }
    bool SSE41() const { return bit(f1Ecx, 19); }
    bool SSE42() const { return bit(f1Ecx, 20); }
    bool SSE4a() const { return isAMD && bit(f81Ecx, 6); }
    bool SSSE3() const { return bit(f1Ecx, 9); }
    bool SYSCALL() const { return isIntel && bit(f81Edx, 11); }
    bool TBM() const { return isAMD && bit(f81Ecx, 21); }
    bool XOP() const { return isAMD && bit(f81Ecx, 11); }
    bool XSAVE() const { return bit(f1Ecx, 26); }
    bool _3DNOW() const { return isAMD && bit(f81Edx, 31); }
    bool _3DNOWEXT() const { return isAMD && bit(f81Edx, 30); }

private:
    friend struct detail::instruction_set_access;

    static bool bit(std::uint32_t field, unsigned n) { return ((field >> n) & 1u) != 0; }

    std::string vendor;
    std::string brand;
    bool isIntel         = false;
    bool isAMD           = false;
    std::uint32_t f1Eax  = 0;
    std::uint32_t f1Ecx  = 0;
    std::uint32_t f1Edx  = 0;
    std::uint32_t f7Ebx  = 0;
    std::uint32_t f7Ecx  = 0;
    std::uint32_t f81Ecx = 0;
    std::uint32_t f81Edx = 0;
    std::uint64_t xcr0   = 0;
};

} // namespace x86_64
}}} // namespace foundation::core::system
