// Feeds arbitrary text to the reader of the memory manager's options and compares it with a plain
// model of the same rules over bit masks: the features asked for and the report lines, exactly.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "fl/mem/manager_options.hpp"
#include "fuzz_check.hpp"

using zrfl_fuzz::check;

namespace {

namespace detail = foundation::core::mem::detail;

const char* const words[9]       = {"aligncheck", "callcounters", "calltiming", "integcheck",    "leakcheck",
                                    "newhandler", "observation",  "pooling",    "leak_sanitizer"};
constexpr unsigned observation   = 1u << 6;
constexpr unsigned needs_observe = (1u << 1) | (1u << 2) | (1u << 4);

struct model_result {
    unsigned features = 1u << 7;
    std::string report;
};

void line(std::string& report, const std::string& text)
{
    report += "MEMORY MANAGEMENT: " + text + "\n";
}

// The features of a mode word, or -1.
long mode(const std::string& word)
{
    if (word == "debug")
        return 0x79;
    if (word == "fastdebug")
        return 0x61;
    if (word == "off")
        return 0;
    if (word == "release" || word == "default")
        return 0x80;
    return -1;
}

// Applies an option word to `features`; false when it is none.
bool apply_option(const std::string& word, unsigned& features)
{
    if (word == "profile") {
        features |= (1u << 1) | (1u << 2) | observation;
        return true;
    }
    for (unsigned t = 0; t < 9; ++t) {
        if (word == words[t]) {
            features |= 1u << t;
            if ((1u << t) & needs_observe)
                features |= observation;
            return true;
        }
        if (word == std::string("no") + words[t]) {
            features &= ~(1u << t);
            if ((1u << t) == observation)
                features &= ~needs_observe;
            return true;
        }
    }
    return false;
}

model_result model(const std::string& text)
{
    model_result r;
    if (!text.empty())
        line(r.report, "using options '" + text + "'");
    bool first                   = true;
    std::string::size_type start = 0;
    while (start <= text.size()) {
        std::string::size_type end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(start, end - start);
        start                  = end + 1;
        if (word.empty())
            continue;
        const long m = mode(word);
        if (m >= 0) {
            if (first)
                r.features = static_cast<unsigned>(m);
            else
                line(r.report, "option '" + word + "' must be listed first");
        } else {
            // An option in first place starts from "off".
            unsigned features = first ? 0u : r.features;
            if (apply_option(word, features))
                r.features = features;
            else
                line(r.report, "unrecognized option '" + word + "'");
        }
        first = false;
    }
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The variable's value ends at its first NUL.
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = bytes.substr(0, bytes.find('\0'));
    std::ostringstream report;
    const detail::feature_map requested = detail::read_options(text, report);
    check(requested.size() == 9);
    unsigned features = 0;
    for (const auto& entry : requested) {
        check(entry.first == entry.second.type());
        features |= entry.second.enabled() ? 1u << entry.first : 0u;
    }
    const model_result expected = model(text);
    check(features == expected.features);
    check(report.str() == expected.report);

    // Without observation, as a process without the memory-event library builds it.
    detail::feature_map actual = requested;
    detail::set_feature(actual, foundation::core::mem::manager::feature::observation, false);
    std::ostringstream status;
    detail::report_feature_status(actual, requested, status);
    return 0;
}
