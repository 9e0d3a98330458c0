// Enable specifications: which event kinds are enabled for which channels of a logging domain,
// as a text such as "fl::.*=info,warning,error;fl::log=all".
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "fl/log/logging_event_types.hpp"

namespace foundation { namespace core { namespace log { namespace internal {

// One entry: an ECMAScript expression matched against whole channel names, and its masks.
struct enable_spec_elem {
    struct compound_mask {
        std::uint32_t event_mask = 0;
        std::uint32_t probe_mask = 0;
    };

    std::string expression;
    compound_mask mask;
};

// The entries of one specification, in text order (the last matching entry decides).
class enable_specification {
public:
    std::vector<enable_spec_elem> entries;

    // Empties `out`, then parses `text` into it. Throws std::runtime_error, whose text repeats the
    // input with "^^^" under the position where parsing stopped, when the text does not fit the
    // language or has more than white space after it; `out` then holds the entries completed
    // before that point. Does not check that the expressions compile. Allocates.
    static void parse(const std::string& text, enable_specification& out);
};

// The printed form: "enable_specification { { expr=... event=... probe=... }  }". The masks use
// the stream's unsigned-integer output (its base).
std::ostream& operator<<(std::ostream& stream, const enable_specification& specification);

// Computes the mask word of `channel`: 0, then, for every entry in order whose expression matches
// the whole channel name, the entry's masks packed into the word (so the last match wins). Returns
// whether any entry matched. Compiles every expression anew; throws std::regex_error when one does
// not compile (the word then holds what earlier entries wrote). Each store is one relaxed store.
bool evaluate_enable_specification(const enable_specification& specification, const std::string& channel,
                                   enable_mask_word* word);

// Compiles every expression of the specification once; throws std::regex_error for the first that
// does not compile. Lets a caller reject a specification before it stores anything.
void check_enable_specification_expressions(const enable_specification& specification);

}}}} // namespace foundation::core::log::internal
