// Feeds arbitrary text to the enable-specification parser, then evaluates what it parsed against
// channel names. A text either parses into entries whose masks come from the language only, or
// fails with the text repeated and the caret line; an evaluation either gives a word (0 when no
// entry matched) or fails with std::regex_error, and always ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <stdexcept>
#include <string>

#include "fl/log/enable_specification.hpp"
#include "fuzz_check.hpp"

using zrfl_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using foundation::core::log::internal::enable_specification;
    using foundation::core::log::internal::evaluate_enable_specification;
    const std::string text(reinterpret_cast<const char*>(data), size);
    enable_specification specification;
    try {
        enable_specification::parse(text, specification);
    } catch (const std::runtime_error& error) {
        // what() is a C string: a text with a NUL byte shows only up to it.
        if (text.find('\0') != std::string::npos)
            return 0;
        const std::string message = error.what();
        const std::string head    = "Error parsing specification:\n" + text + "\n";
        check(message.compare(0, head.size(), head) == 0);
        const std::string carets = message.substr(head.size());
        check(carets.size() >= 3 && carets.size() - 3 <= text.size());
        check(carets.compare(carets.size() - 3, 3, "^^^") == 0);
        check(carets.find_first_not_of(' ') == carets.size() - 3);
        return 0;
    }
    for (const auto& entry : specification.entries) {
        check(!entry.expression.empty() || text.find_first_of("'\"") != std::string::npos);
        check(entry.mask.event_mask <= 4095 && entry.mask.probe_mask <= 2048);
    }
    // Parsing is deterministic.
    enable_specification again;
    enable_specification::parse(text, again);
    check(again.entries.size() == specification.entries.size());

    const std::string channels[] = {"", "fl::log", "fl::log::diagnostic", std::string(64, 'a'),
                                    text.substr(0, 64)};
    for (const std::string& channel : channels) {
        foundation::core::log::enable_mask_word word{0xdeadbeef};
        try {
            const bool matched = evaluate_enable_specification(specification, channel, &word);
            check(matched || word.load() == 0);
        } catch (const std::regex_error&) {
            // An expression that does not compile, or whose work passes the bound.
        }
    }
    return 0;
}
