// The reading of the memory manager's options, driven directly (no process-wide manager).
#include "fl/mem/manager_options.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

namespace detail = foundation::core::mem::detail;
using feature    = foundation::core::mem::manager::feature;

// A '1' or '0' per feature present, '-' for one missing.
std::string bits(const detail::feature_map& map)
{
    std::string out;
    // The bound is inclusive, and the position in the text is the feature's number, so the
    // expected strings below can be read column by column.
    for (std::uint32_t t = 0; t <= detail::last_feature; ++t) {
        const auto entry = map.find(static_cast<detail::feature_type>(t));
        out += entry == map.end() ? '-' : entry->second.enabled() ? '1' : '0';
    }
    return out;
}

TEST(ManagerOptions, FeaturesCarryWhatFollowsFromThem)
{
    struct Case {
        std::uint32_t type;
        bool enable;
        const char* expected;
    };
    // Dependencies run both ways. Enabling leak_checking (column 4) also enables observation
    // (column 6), since it needs it; disabling observation also disables columns 1, 2 and 4, which
    // depend on it. Disabling leak_checking leaves observation alone, as others may use it.
    // Numbers outside the enumeration give an empty map.
    const Case cases[] = {
        {feature::alignment_checking, true, "1--------"},
        {feature::call_counters, true, "-1----1--"},
        {feature::call_timing, true, "--1---1--"},
        {feature::leak_checking, true, "----1-1--"},
        {feature::observation, true, "------1--"},
        {feature::observation, false, "-00-0-0--"},
        {feature::leak_checking, false, "----0----"},
        {feature::leak_sanitizer, true, "--------1"},
        {9, true, "---------"},
        {0xffffffff, false, "---------"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bits(detail::get_features(static_cast<detail::feature_type>(c.type), c.enable)), c.expected)
            << c.type << " " << c.enable;
}

TEST(ManagerOptions, TableHoldsTheModesAndEveryOptionWordWithItsNegation)
{
    const detail::option_table table = detail::build_option_table();
    // Six modes, plus a word and its "no" form for each of nine features: 6 + 2 * 9 = 24.
    EXPECT_EQ(table.size(), 24u);
    struct Case {
        const char* word;
        const char* expected;
    };
    // A '-' means that the word leaves the feature as it was. "debug" and "release" decide all
    // nine, whereas "profile" touches only three and can be laid over another mode.
    const Case cases[] = {
        {"debug", "100111100"},        {"default", "000000010"},       {"fastdebug", "100001100"},
        {"off", "000000000"},          {"profile", "-11---1--"},       {"release", "000000010"},
        {"integcheck", "---1-----"},   {"newhandler", "-----1---"},    {"nopooling", "-------0-"},
        {"nocalltiming", "--0------"}, {"noobservation", "-00-0-0--"}, {"noleak_sanitizer", "--------0"},
        {"aligncheck", "1--------"},   {"callcounters", "-1----1--"},
    };
    for (const Case& c : cases) {
        const auto entry = table.find(c.word);
        ASSERT_NE(entry, table.end()) << c.word;
        EXPECT_EQ(bits(entry->second), c.expected) << c.word;
    }
    for (std::uint32_t t = 0; t <= detail::last_feature; ++t) {
        const auto type = static_cast<detail::feature_type>(t);
        EXPECT_EQ(table.count(detail::feature_option_word(type)), 1u) << t;
        EXPECT_EQ(table.count(std::string("no") + detail::feature_option_word(type)), 1u) << t;
        EXPECT_EQ(detail::get_features(type, true).at(type).name(), detail::feature_name(type));
    }
    // 9 is the first number past the last feature: the name lookup answers with an empty text, the
    // option word lookup with null.
    EXPECT_EQ(detail::feature_name(static_cast<detail::feature_type>(9)), "");
    EXPECT_EQ(detail::feature_option_word(static_cast<detail::feature_type>(9)), nullptr);
}

// Texts no user would write; the report quotes them as they are, and formatting never reads a
// word as a format.
TEST(ManagerOptions, MalformedTextsAreReportedAndIgnored)
{
    struct Case {
        std::string text;
        const char* features;
        std::string report_after_first_line;
    };
    const std::string p = "MEMORY MANAGEMENT: ";
    // The last word on a feature wins, so "nopooling,pooling" leaves pooling on. A mode after
    // another word is reported and has no effect: "off,release" stays all off. The text with a
    // null byte is built with its length, 3 + 1 + 7 = 11; without it the string would end at
    // "off", a valid option.
    const Case cases[]  = {
         {",", "000000010", ""},
         {",,,", "000000010", ""},
         {"no", "000000010", p + "unrecognized option 'no'\n"},
         {"%1%%2%", "000000010", p + "unrecognized option '%1%%2%'\n"},
         {"%", "000000010", p + "unrecognized option '%'\n"},
         {std::string("off\0pooling", 11), "000000010",
          p + "unrecognized option '" + std::string("off\0pooling", 11) + "'\n"},
         {"nopooling,pooling", "000000010", ""},
         {"pooling,nopooling", "000000000", ""},
         {"off,release", "000000000", p + "option 'release' must be listed first\n"},
         {"release ", "000000010", p + "unrecognized option 'release '\n"},
         {std::string(5000, 'x'), "000000010", p + "unrecognized option '" + std::string(5000, 'x') + "'\n"},
    };
    for (const Case& c : cases) {
        std::ostringstream report;
        const detail::feature_map requested = detail::read_options(c.text, report);
        EXPECT_EQ(bits(requested), c.features) << c.text;
        // The first line quotes the whole text even when nothing in it is recognized, so it is put
        // together here and the cases hold only what follows it.
        EXPECT_EQ(report.str(), p + "using options '" + c.text + "'\n" + c.report_after_first_line) << c.text;
    }
}

} // namespace
