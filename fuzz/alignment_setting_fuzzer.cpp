// Feeds arbitrary text to the reader of the aligned heap's alignment setting and compares it with a
// plain model of the same rules: the result is always a legal alignment, and it is the number only
// where the text is an optionally signed decimal number that fits 64 bits and, negated for "-", is one.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <regex>
#include <string>

#include "fl/mem/aligned_heap_create.hpp"
#include "fuzz_check.hpp"

using zrfl_fuzz::check;

namespace {

std::uint64_t model(const std::string& text)
{
    static const std::regex number("[-+]?[0-9]+");
    if (!std::regex_match(text, number))
        return 32;
    const bool negate   = text[0] == '-';
    const char* first   = text.data() + (text[0] == '-' || text[0] == '+' ? 1 : 0);
    std::uint64_t value = 0;
    const auto parsed   = std::from_chars(first, text.data() + text.size(), value);
    if (parsed.ec != std::errc())
        return 32;
    if (negate)
        value = std::uint64_t{0} - value;
    const bool legal = value >= 16 && value <= 32768 && (value & (value - 1)) == 0;
    return legal ? value : 32;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The variable's value ends at its first NUL.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string value       = text.substr(0, text.find('\0'));
    const std::uint64_t alignment = foundation::core::mem::read_alignment_setting(value.c_str());
    check(alignment == model(value));
    check(alignment >= 16 && alignment <= 32768 && (alignment & (alignment - 1)) == 0);
    return 0;
}
