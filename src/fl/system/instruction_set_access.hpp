// The snapshot of an instruction set taken from any source of CPUID and XGETBV results, so that
// tests feed it register tables.
#pragma once

#include <cstdint>
#include <string>

#include "fl/system/instruction_set.hpp"

namespace foundation { namespace core { namespace system { namespace detail {

struct cpuid_result {
    std::uint32_t eax, ebx, ecx, edx;
};

struct instruction_set_access {
    // What the snapshot asks of the processor. Neither may throw.
    struct source {
        virtual cpuid_result cpuid(std::uint32_t leaf) const = 0; // subleaf 0
        virtual std::uint64_t xgetbv() const                 = 0; // ECX = 0
    protected:
        ~source() = default;
    };

    // Resets every field of `set` to its initial value, then fills it from `from`, reading only the leaves
    // that its fields need. Throws only std::bad_alloc.
    static void take_snapshot(x86_64::InstructionSet& set, const source& from);

    static const std::string& vendor(const x86_64::InstructionSet& set) { return set.vendor; }
    static const std::string& brand(const x86_64::InstructionSet& set) { return set.brand; }
    static bool is_intel(const x86_64::InstructionSet& set) { return set.isIntel; }
    static bool is_amd(const x86_64::InstructionSet& set) { return set.isAMD; }
    static std::uint64_t xcr0(const x86_64::InstructionSet& set) { return set.xcr0; }
};

}}}} // namespace foundation::core::system::detail
