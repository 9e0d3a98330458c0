#include "fl/system/instruction_set.hpp"

#include <cstring>
#include <locale>
#include <sstream>

#include <boost/algorithm/string/trim.hpp>

#include "fl/system/instruction_set_access.hpp"
#include "zrpal/windows.hpp"

namespace foundation { namespace core { namespace system {

namespace detail {

namespace {

// The bytes of the registers, cut at the first zero byte and trimmed.
std::string register_text(const std::uint32_t* registers, std::size_t count)
{
    char bytes[49] = {};
    std::memcpy(bytes, registers, count * 4);
    std::string text(bytes);
    boost::algorithm::trim(text, std::locale());
    return text;
}

struct processor_source final : instruction_set_access::source {
    cpuid_result cpuid(std::uint32_t leaf) const override
    {
        const zrpal::cpuid_registers r = zrpal::cpuid(leaf, 0);
        return {r.eax, r.ebx, r.ecx, r.edx};
    }
    std::uint64_t xgetbv() const override { return zrpal::xgetbv(0); }
};

} // namespace

void instruction_set_access::take_snapshot(x86_64::InstructionSet& set, const source& from)
{
    set.vendor.clear();
    set.brand.clear();
    set.isIntel = set.isAMD = false;
    set.f1Eax = set.f1Ecx = set.f1Edx = set.f7Ebx = set.f7Ecx = set.f81Ecx = set.f81Edx = 0;
    set.xcr0                                                                            = 0;
    const cpuid_result leaf0                                                            = from.cpuid(0);
    const auto max_basic      = static_cast<std::int32_t>(leaf0.eax);
    const std::uint32_t id[3] = {leaf0.ebx, leaf0.edx, leaf0.ecx};
    set.vendor                = register_text(id, 3);
    if (set.vendor == "GenuineIntel")
        set.isIntel = true;
    else if (set.vendor == "AuthenticAMD")
        set.isAMD = true;
    if (max_basic >= 1) {
        const cpuid_result leaf1 = from.cpuid(1);
        set.f1Eax                = leaf1.eax;
        set.f1Ecx                = leaf1.ecx;
        set.f1Edx                = leaf1.edx;
    }
    if (max_basic >= 7) {
        const cpuid_result leaf7 = from.cpuid(7);
        set.f7Ebx                = leaf7.ebx;
        set.f7Ecx                = leaf7.ecx;
    }
    const std::uint32_t max_extended = from.cpuid(0x80000000u).eax;
    if (max_extended >= 0x80000001u) {
        const cpuid_result leaf = from.cpuid(0x80000001u);
        set.f81Ecx              = leaf.ecx;
        set.f81Edx              = leaf.edx;
    }
    if (max_extended >= 0x80000004u) {
        std::uint32_t text[12];
        for (std::uint32_t i = 0; i < 3; ++i) {
            const cpuid_result leaf = from.cpuid(0x80000002u + i);
            text[i * 4]             = leaf.eax;
            text[i * 4 + 1]         = leaf.ebx;
            text[i * 4 + 2]         = leaf.ecx;
            text[i * 4 + 3]         = leaf.edx;
        }
        set.brand = register_text(text, 12);
    }
    if (((set.f1Ecx >> 26) & 3u) == 3u)
        set.xcr0 = from.xgetbv();
}

} // namespace detail

namespace x86_64 {

InstructionSet::InstructionSet()
{
    detail::instruction_set_access::take_snapshot(*this, detail::processor_source());
}

std::string InstructionSet::getFeatureString() const
{
    using accessor = bool (InstructionSet::*)() const;
    static const struct {
        const char* literal;
        accessor supported;
    } features[] = {
        {" ABM ", &InstructionSet::ABM},
        {" ADX ", &InstructionSet::ADX},
        {" AES ", &InstructionSet::AES},
        {" AVX ", &InstructionSet::AVX},
        {" AVX2 ", &InstructionSet::AVX2},
        {" AVX512CD ", &InstructionSet::AVX512CD},
        {" AVX512ER ", &InstructionSet::AVX512ER},
        {" AVX512F ", &InstructionSet::AVX512F},
        {" AVX512PF ", &InstructionSet::AVX512PF},
        {" BMI1 ", &InstructionSet::BMI1},
        {" BMI2 ", &InstructionSet::BMI2},
        {" CLFSH ", &InstructionSet::CLFSH},
        {" CMOV ", &InstructionSet::CMOV},
        {" CMPXCHG16B ", &InstructionSet::CMPXCHG16B},
        {" CX8 ", &InstructionSet::CX8},
        {" ERMS ", &InstructionSet::ERMS},
        {" F16C ", &InstructionSet::F16C},
        {" FMA ", &InstructionSet::FMA},
        {" FSGSBASE ", &InstructionSet::FSGSBASE},
        {" FXSR ", &InstructionSet::FXSR},
        {" HLE ", &InstructionSet::HLE},
        {" HYPERVISOR ", &InstructionSet::HYPERVISOR},
        {" INVPCID ", &InstructionSet::INVPCID},
        {" LAHF ", &InstructionSet::LAHF},
        {" LZCNT ", &InstructionSet::LZCNT},
        {" MMX ", &InstructionSet::MMX},
        {" MMXEXT ", &InstructionSet::MMXEXT},
        {" MONITOR ", &InstructionSet::MONITOR},
        {" MOVBE ", &InstructionSet::MOVBE},
        {" MSR ", &InstructionSet::MSR},
        {" OSXSAVE ", &InstructionSet::OSXSAVE},
        {" OSYMMSAVE ", &InstructionSet::OSYMMSAVE},
        {" PCLMULQDQ ", &InstructionSet::PCLMULQDQ},
        {" POPCNT ", &InstructionSet::POPCNT},
        {" PREFETCHWT1 ", &InstructionSet::PREFETCHWT1},
        {" RDRAND ", &InstructionSet::RDRAND},
        {" RDSEED ", &InstructionSet::RDSEED},
        {" RDTSCP ", &InstructionSet::RDTSCP},
        {" RTM ", &InstructionSet::RTM},
        {" SEP ", &InstructionSet::SEP},
        {" SHA ", &InstructionSet::SHA},
        {" SSE ", &InstructionSet::SSE},
        {" SSE2 ", &InstructionSet::SSE2},
        {" SSE3 ", &InstructionSet::SSE3},
        {" SSE41 ", &InstructionSet::SSE41},
        {" SSE42 ", &InstructionSet::SSE42},
        {" SSE4a ", &InstructionSet::SSE4a},
        {" SSSE3 ", &InstructionSet::SSSE3},
        {" SYSCALL ", &InstructionSet::SYSCALL},
        {" TBM ", &InstructionSet::TBM},
        {" XOP ", &InstructionSet::XOP},
        {" XSAVE ", &InstructionSet::XSAVE},
        {" _3DNOW ", &InstructionSet::_3DNOW},
        {" _3DNOWEXT ", &InstructionSet::_3DNOWEXT},
    };
    static_assert(sizeof features / sizeof features[0] == 54, "every feature is listed");
    std::ostringstream text;
    for (const auto& feature : features)
        if ((this->*feature.supported)())
            text << feature.literal;
    return text.str();
}

} // namespace x86_64

}}} // namespace foundation::core::system
