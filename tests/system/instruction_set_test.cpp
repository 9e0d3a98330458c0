// The instruction-set snapshot fed from register tables, and taken on this machine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cpuid.h>

#include <cstring>
#include <map>
#include <string>

#include "fl/system/instruction_set_access.hpp"

namespace {

namespace system = foundation::core::system;
using system::detail::cpuid_result;
using system::detail::instruction_set_access;
using system::x86_64::InstructionSet;

// A processor answering CPUID from a table (zeros for leaves it lacks); it counts what it is asked.
struct table_processor final : instruction_set_access::source {
    // The entries hold register values by leaf. A table may hold leaves above the maximum it
    // reports, which is how tests catch a read that ignores the maximum.
    std::map<std::uint32_t, cpuid_result> leaves;
    std::uint64_t xcr0 = 0;
    // Mutable because cpuid() is const, yet has to record each request.
    mutable std::map<std::uint32_t, int> asked;
    mutable int xgetbv_calls = 0;

    cpuid_result cpuid(std::uint32_t leaf) const override
    {
        // Counted before the lookup, so a request for a leaf the table lacks still shows up in
        // `asked`.
        ++asked[leaf];
        const auto found = leaves.find(leaf);
        return found == leaves.end() ? cpuid_result{0, 0, 0, 0} : found->second;
    }
    std::uint64_t xgetbv() const override
    {
        ++xgetbv_calls;
        return xcr0;
    }
};

// Packs four characters into a register as CPUID returns text, first character in the lowest byte
// on x86: "Genu" becomes 0x756e6547. Exactly four bytes are read and no terminator is needed, so
// `four` must point at four or more readable bytes.
std::uint32_t text_register(const char* four)
{
    std::uint32_t value = 0;
    std::memcpy(&value, four, 4);
    return value;
}

// A processor of `vendor` (12 characters) with leaves up to `max_basic` and `max_extended`.
table_processor processor_of(const char* vendor, std::uint32_t max_basic = 7,
                             std::uint32_t max_extended = 0x80000004u)
{
    table_processor p;
    // CPUID returns the vendor text in the order ebx, edx, ecx, while the initializer runs eax,
    // ebx, ecx, edx. Hence offset 8 comes before offset 4: "GenuineIntel" is stored as "Genu",
    // "ntel", "ineI".
    p.leaves[0] = {max_basic, text_register(vendor), text_register(vendor + 8), text_register(vendor + 4)};
    p.leaves[0x80000000u] = {max_extended, 0, 0, 0};
    return p;
}

// Default construction reads the real processor, as the last test shows, so the tests depend on
// take_snapshot replacing those results with the ones from the table.
InstructionSet snapshot(const table_processor& p)
{
    InstructionSet set;
    instruction_set_access::take_snapshot(set, p);
    return set;
}

// The leaf and register where a feature bit lives: f7ebx is ebx of leaf 7, f81edx is edx of leaf
// 0x80000001.
enum field { f1ecx, f1edx, f7ebx, f7ecx, f81ecx, f81edx };

// Turns on one bit and keeps those already set, so calls add up. A leaf not yet in the table
// starts as zeros. The maximum leaves reported by the processor do not change, so a bit can be set
// in a leaf that the snapshot must not read.
void set_bit(table_processor& p, field f, unsigned bit)
{
    // The unsigned 1 matters for bit 31, used by HYPERVISOR and _3DNOW; `bit` must stay below 32.
    const std::uint32_t value = 1u << bit;
    switch (f) {
    case f1ecx:
        p.leaves[1].ecx |= value;
        break;
    case f1edx:
        p.leaves[1].edx |= value;
        break;
    case f7ebx:
        p.leaves[7].ebx |= value;
        break;
    case f7ecx:
        p.leaves[7].ecx |= value;
        break;
    case f81ecx:
        p.leaves[0x80000001u].ecx |= value;
        break;
    case f81edx:
        p.leaves[0x80000001u].edx |= value;
        break;
    }
}

// In a feature row, `any` means no vendor restriction; as the identity of a vendor, it means
// neither Intel nor AMD, so that only unrestricted rows match.
enum gate { any, intel, amd };

// Every feature but OSYMMSAVE: its register bit and its vendor gate.
const struct feature_row {
    // Must equal the name getFeatureString() prints, since the expected text is built from it.
    const char* name;
    field where;
    unsigned bit;
    gate vendor;
} features[] = {
    {"ABM", f81ecx, 5, amd},        {"ADX", f7ebx, 19, any},        {"AES", f1ecx, 25, any},
    {"AVX", f1ecx, 28, any},        {"AVX2", f7ebx, 5, any},        {"AVX512CD", f7ebx, 28, any},
    {"AVX512ER", f7ebx, 27, any},   {"AVX512F", f7ebx, 16, any},    {"AVX512PF", f7ebx, 26, any},
    {"BMI1", f7ebx, 3, any},        {"BMI2", f7ebx, 8, any},        {"CLFSH", f1edx, 19, any},
    {"CMOV", f1edx, 15, any},       {"CMPXCHG16B", f1ecx, 13, any}, {"CX8", f1edx, 8, any},
    {"ERMS", f7ebx, 9, any},        {"F16C", f1ecx, 29, any},       {"FMA", f1ecx, 12, any},
    {"FSGSBASE", f7ebx, 0, any},    {"FXSR", f1edx, 24, any},       {"HLE", f7ebx, 4, intel},
    {"HYPERVISOR", f1ecx, 31, any}, {"INVPCID", f7ebx, 10, any},    {"LAHF", f81ecx, 0, any},
    {"LZCNT", f81ecx, 5, intel},    {"MMX", f1edx, 23, any},        {"MMXEXT", f81edx, 22, amd},
    {"MONITOR", f1ecx, 3, any},     {"MOVBE", f1ecx, 22, any},      {"MSR", f1edx, 5, any},
    {"OSXSAVE", f1ecx, 27, any},    {"PCLMULQDQ", f1ecx, 1, any},   {"POPCNT", f1ecx, 23, any},
    {"PREFETCHWT1", f7ecx, 0, any}, {"RDRAND", f1ecx, 30, any},     {"RDSEED", f7ebx, 18, any},
    {"RDTSCP", f81edx, 27, intel},  {"RTM", f7ebx, 11, intel},      {"SEP", f1edx, 11, any},
    {"SHA", f7ebx, 29, any},        {"SSE", f1edx, 25, any},        {"SSE2", f1edx, 26, any},
    {"SSE3", f1ecx, 0, any},        {"SSE41", f1ecx, 19, any},      {"SSE42", f1ecx, 20, any},
    {"SSE4a", f81ecx, 6, amd},      {"SSSE3", f1ecx, 9, any},       {"SYSCALL", f81edx, 11, intel},
    {"TBM", f81ecx, 21, amd},       {"XOP", f81ecx, 11, amd},       {"XSAVE", f1ecx, 26, any},
    {"_3DNOW", f81edx, 31, amd},    {"_3DNOWEXT", f81edx, 30, amd},
};

TEST(InstructionSet, EachFeatureIsItsBitBehindItsVendorGate)
{
    const struct {
        const char* vendor;
        gate is;
    } vendors[] = {{"GenuineIntel", intel}, {"AuthenticAMD", amd}, {"HygonGenuine", any}};
    for (const auto& v : vendors) {
        for (const auto& f : features) {
            // A fresh processor for each row keeps earlier bits out, so the comparison of the
            // whole string also proves that no other feature reacts to this bit.
            table_processor p = processor_of(v.vendor, 7, 0x80000008u);
            set_bit(p, f.where, f.bit);
            const InstructionSet set = snapshot(p);
            // Rows sharing the bit (ABM and LZCNT) answer for their own vendor.
            std::string expected;
            // With bit 5 of f81ecx set, this yields " LZCNT " for Intel, " ABM " for AMD and an
            // empty string for HygonGenuine.
            for (const auto& g : features)
                if (g.where == f.where && g.bit == f.bit && (g.vendor == any || g.vendor == v.is))
                    expected += " " + std::string(g.name) + " ";
            EXPECT_EQ(set.getFeatureString(), expected) << f.name << " on " << v.vendor;
        }
    }
}

TEST(InstructionSet, ListsFeaturesInNameOrderWithTwoBlanksBetween)
{
    EXPECT_EQ(snapshot(processor_of("GenuineIntel")).getFeatureString(), "") << "no supported feature";
    // The local hides the enumerator of the same name, as `intel` does below; set_bit needs only
    // the field and the bit.
    table_processor amd = processor_of("AuthenticAMD");
    set_bit(amd, f81ecx, 5);
    set_bit(amd, f7ebx, 19);
    // Each name carries a blank on both sides, so neighbours are two blanks apart and a search for
    // a name with its blanks cannot match part of a longer one.
    EXPECT_EQ(snapshot(amd).getFeatureString(), " ABM  ADX ");
    EXPECT_FALSE(snapshot(amd).LZCNT()) << "bit 5 is ABM on AMD, never also LZCNT";

    table_processor intel = processor_of("GenuineIntel");
    set_bit(intel, f81ecx, 5);
    set_bit(intel, f1ecx, 20); // SSE42
    set_bit(intel, f81ecx, 6); // SSE4a: not on Intel
    // _3DNOW, which is also left out for Intel.
    set_bit(intel, f81edx, 31);
    EXPECT_EQ(snapshot(intel).getFeatureString(), " LZCNT  SSE42 ");
    EXPECT_FALSE(snapshot(intel).ABM());

    table_processor all = processor_of("AuthenticAMD");
    for (const auto& f : features)
        set_bit(all, f.where, f.bit);
    const std::string text = snapshot(all).getFeatureString();
    // The order is by character code: '2' precedes 'a', "SSE" precedes "SSS", and the underscore
    // follows every capital letter, which puts the _3DNOW names last.
    EXPECT_THAT(text, ::testing::HasSubstr(" SSE42  SSE4a  SSSE3 "));
    EXPECT_THAT(text, ::testing::EndsWith(" XSAVE  _3DNOW  _3DNOWEXT "));
}

TEST(InstructionSet, ReadsOnlyTheLeavesTheHighestLeavesAllow)
{
    const struct {
        const char* name;
        std::uint32_t max_basic;
        std::uint32_t max_extended;
        bool leaf1, leaf7, ext1, brand;
    } cases[] = {
        {"everything", 0x20, 0x80000008u, true, true, true, true},
        {"basic below 7", 6, 0x80000008u, true, false, true, true},
        {"basic 0", 0, 0x80000008u, false, false, true, true},
        {"negative basic", 0x80000000u, 0x80000008u, false, false, true, true},
        {"extended below 0x80000004", 7, 0x80000003u, true, true, true, false},
        {"extended below 0x80000001", 7, 0x80000000u, true, true, false, false},
        {"no extended leaves", 7, 0x00000010u, true, true, false, false},
    };
    for (const auto& c : cases) {
        // Every case gets the same feature bits and brand text, so a false or empty result can
        // come only from the reported maximum.
        table_processor p = processor_of("GenuineIntel", c.max_basic, c.max_extended);
        set_bit(p, f1edx, 26); // SSE2
        set_bit(p, f7ebx, 5);  // AVX2
        set_bit(p, f81ecx, 0); // LAHF
        // The pieces join to "  Fast chip ", and the blanks at both ends must be trimmed.
        p.leaves[0x80000002u]    = {text_register("  Fa"), text_register("st c"), text_register("hip "), 0};
        const InstructionSet set = snapshot(p);
        EXPECT_EQ(set.SSE2(), c.leaf1) << c.name;
        EXPECT_EQ(set.AVX2(), c.leaf7) << c.name;
        EXPECT_EQ(set.LAHF(), c.ext1) << c.name;
        EXPECT_EQ(instruction_set_access::brand(set), c.brand ? "Fast chip" : "") << c.name;
        // count() is 0 or 1 for a map key, so the sum is the number of these two leaves that were
        // requested.
        EXPECT_EQ(p.asked.count(7) + p.asked.count(1), std::size_t(c.leaf1) + std::size_t(c.leaf7)) << c.name;
        // Leaves 0 and 0x80000000 are always asked for, and the brand takes three more or none.
        // "everything" gives 2 + 1 + 1 + 1 + 3 = 8 and "no extended leaves" gives 4. Distinct
        // leaves are counted, not repeated requests.
        EXPECT_EQ(p.asked.size(), 2u + c.leaf1 + c.leaf7 + c.ext1 + 3u * c.brand)
            << c.name << ": only the leaves needed";
    }
}

// XGETBV faults unless the system has enabled XSAVE, so the register may be read only when both
// bits are set. OSYMMSAVE then needs bits 1 and 2 of XCR0: 0x7 has both, 0x3 lacks bit 2.
TEST(InstructionSet, ReadsXcr0OnlyWhenXsaveIsEnabledByTheSystem)
{
    const struct {
        bool xsave, osxsave;
        std::uint64_t xcr0;
        bool read, osymmsave;
    } cases[] = {
        {true, true, 0x7, true, true},
        {true, true, 0x3, true, false}, // the upper halves not saved
        {true, false, 0x7, false, false},
        {false, true, 0x7, false, false},
    };
    for (const auto& c : cases) {
        table_processor p = processor_of("GenuineIntel");
        set_bit(p, f1ecx, 28); // AVX
        if (c.xsave)
            set_bit(p, f1ecx, 26);
        if (c.osxsave)
            set_bit(p, f1ecx, 27);
        p.xcr0                   = c.xcr0;
        const InstructionSet set = snapshot(p);
        EXPECT_EQ(p.xgetbv_calls, c.read ? 1 : 0);
        EXPECT_EQ(set.OSYMMSAVE(), c.osymmsave);
        // When the register is not read, the snapshot must hold zero even though the table offers
        // 0x7.
        EXPECT_EQ(instruction_set_access::xcr0(set), c.read ? c.xcr0 : 0u);
        EXPECT_TRUE(set.AVX()) << "AVX is the processor's bit alone";
    }
}

TEST(InstructionSet, TrimsVendorAndBrandAndMatchesVendorsWhole)
{
    table_processor p     = processor_of(" Genuine Int", 7, 0x80000004u);
    // The zero edx ends the text after twelve characters, so nothing from the next two leaves
    // reaches the brand. The tab is trimmed along with the blanks.
    p.leaves[0x80000002u] = {text_register("   B"), text_register("rand"), text_register("\t   "), 0};
    p.leaves[0x80000003u] = {text_register("    "), 0, 0, 0}; // cut at the zero byte
    p.leaves[0x80000004u] = {text_register("tail"), 0, 0, 0};
    // HLE's own bit is on, so only the vendor gate can make it false: a name that merely resembles
    // Intel's must not pass.
    set_bit(p, f7ebx, 4);
    const InstructionSet set = snapshot(p);
    EXPECT_EQ(instruction_set_access::vendor(set), "Genuine Int");
    EXPECT_EQ(instruction_set_access::brand(set), "Brand");
    EXPECT_FALSE(instruction_set_access::is_intel(set));
    EXPECT_FALSE(instruction_set_access::is_amd(set));
    EXPECT_FALSE(set.HLE());
}

TEST(InstructionSet, AgreesWithTheCompilersViewOfThisProcessor)
{
    const InstructionSet set;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // Asserted rather than expected, because the comparisons below mean nothing if leaf 1 could
    // not be read.
    ASSERT_TRUE(__get_cpuid(1, &eax, &ebx, &ecx, &edx));
    EXPECT_EQ(set.SSE2(), (edx & bit_SSE2) != 0);
    EXPECT_EQ(set.POPCNT(), (ecx & bit_POPCNT) != 0);
    EXPECT_EQ(set.HYPERVISOR(), (ecx >> 31) != 0);
    EXPECT_TRUE(set.SSE2()) << "every x86-64 processor has SSE2";
    EXPECT_THAT(set.getFeatureString(), ::testing::HasSubstr(" SSE2 "));
    const InstructionSet copy = set;
    EXPECT_EQ(copy.getFeatureString(), set.getFeatureString());
    const std::string brand = instruction_set_access::brand(set);
    // A processor without the brand leaves gives an empty string, on which front() and back()
    // would be undefined.
    if (!brand.empty()) {
        EXPECT_NE(brand.front(), ' ');
        EXPECT_NE(brand.back(), ' ');
    }
}

} // namespace
