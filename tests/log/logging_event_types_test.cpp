/*
 * Checks the text an event kind prints and the packing of an event mask and a probe mask into one
 * 32-bit word. Table cases go through a string stream or through the pack function, and the
 * results are compared with values written out by hand or masked again in the test. The last test
 * stores a packed value in an enable_mask_word and asks which kinds it enables.
 */
#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>

#include "fl/log/logging_event_types.hpp"

namespace {

using foundation::core::log::logging_event_types;
namespace log = foundation::core::log;

std::string letter_of(std::uint32_t value)
{
    std::ostringstream stream;
    stream << static_cast<logging_event_types>(value);
    return stream.str();
}

TEST(LoggingEventTypes, EveryExactKindPrintsItsLetterAndNothingElsePrints)
{
    const struct {
        std::uint32_t value;
        const char* letter;
    } cases[] = {
        {1, "D"},  {2, "P"},   {4, "G"},   {8, "I"},   {16, "V"},         {32, ">"},
        {64, "<"}, {128, "R"}, {256, "W"}, {512, "E"}, {1024, "C"},       {2048, "F"},
        {0, ""},   {9, ""},    {4096, ""}, {3, ""},    {0x80000000u, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(letter_of(c.value), c.letter) << c.value;
}

TEST(LoggingEventTypes, TheLetterIsOneCharacterSoWidthAndFillApply)
{
    std::ostringstream stream;
    // setw lasts for one insertion while setfill stays, so the width is set again for the second
    // kind and '*' carries over; the '|' between them prints unpadded.
    stream << std::setw(3) << std::setfill('*') << logging_event_types::info << '|' << std::setw(3)
           << std::left << logging_event_types::exit << '|';
    EXPECT_EQ(stream.str(), "**I|<**|");

    std::ostringstream empty;
    empty << std::setw(3) << std::setfill('*') << static_cast<logging_event_types>(0) << '|';
    EXPECT_EQ(empty.str(), "**|") << "nothing is written, so the width still applies to the next item";
}

TEST(EnableMaskWord, PacksAndSplitsTheTwoHalves)
{
    const struct {
        std::uint32_t event_mask, probe_mask, word;
    } cases[] = {
        {2047, 0, 2047},
        {0, 8, 0x40000},
        {4095, 4095, (4095u << 15) | 4095u},
        {0xffffffffu, 0, 0x7fff},        // event bits above 14 are dropped
        {0, 0xffffffffu, 0x7fffu << 15}, // probe bits above 14 are dropped: bits 30-31 stay 0
        {0x8000, 0x8000, 0},
    };
    for (const auto& c : cases) {
        // The event mask keeps bits 0-14 and the probe mask moves up by 15, so probe 8 becomes 8
        // << 15 = 0x40000. Bit 15 of either input is outside its half, hence 0x8000 with 0x8000
        // packs to 0.
        const std::uint32_t word = log::pack_enable_mask(c.event_mask, c.probe_mask);
        EXPECT_EQ(word, c.word) << c.event_mask << "/" << c.probe_mask;
        EXPECT_EQ(log::event_bits(word), c.event_mask & 0x7fff);
        EXPECT_EQ(log::probe_bits(word), c.probe_mask & 0x7fff);
    }
}

TEST(EnableMaskWord, IsEnabledTestsOnlyTheEventHalf)
{
    log::enable_mask_word word{0};
    EXPECT_FALSE(log::is_enabled(word, logging_event_types::info)) << "a new word disables everything";
    // Probe bit 4 lands at bit 17 of the word, clear of the event bits 8 and 512.
    word.store(log::pack_enable_mask(8 | 512, 4));
    EXPECT_TRUE(log::is_enabled(word, logging_event_types::info));
    EXPECT_TRUE(log::is_enabled(word, logging_event_types::error));
    EXPECT_FALSE(log::is_enabled(word, logging_event_types::debug)) << "the probe half is not tested";
    EXPECT_FALSE(log::is_enabled(word, logging_event_types::fatal));
    EXPECT_EQ(log::event_bits(word), 8u | 512u);
    EXPECT_EQ(log::probe_bits(word), 4u);
    EXPECT_FALSE(log::is_enabled(log::pack_enable_mask(0, 0x7fff), logging_event_types::data));
}

} // namespace
