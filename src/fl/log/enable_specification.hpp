// Enable specifications: which event kinds are enabled for which channels of a logging domain,
// as a text such as "fl::.*=info,warning,error;fl::log=all".
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include <boost/regex.hpp>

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

// Channel expressions. The dialect is the ECMAScript (Perl) syntax of Boost.Regex, matched against
// the whole channel name ('.' matches anything but a line end; '^' and '$' only the ends). Their
// work is bounded, so that a hostile specification can neither hang nor overflow the stack: an
// expression is at most max_enable_expression_length characters with groups nested at most
// max_enable_expression_nesting deep, and a match gives up past the engine's bound on its work
// (about the square of the channel's length, or its length times the square of the expression's
// size, whichever is more). Each bound passed is std::regex_error with error_complexity; an
// expression that does not compile is std::regex_error with the nearest standard code.
constexpr std::size_t max_enable_expression_length  = 256;
constexpr std::size_t max_enable_expression_nesting = 32;

using channel_expression = boost::regex;

// Compiles `expression`. Throws std::regex_error as above, and std::bad_alloc. Allocates.
channel_expression compile_channel_expression(const std::string& expression);
// Whether the whole of `channel` matches. Throws std::regex_error (error_complexity) past the bound
// of the work; allocates (the engine's backtracking memory).
bool match_channel_expression(const channel_expression& expression, const std::string& channel);

// Computes the mask word of `channel`: 0, then, for every entry in order whose expression matches
// the whole channel name, the entry's masks packed into the word (so the last match wins). Returns
// whether any entry matched. Compiles every expression anew; throws std::regex_error when one does
// not compile or passes a bound (the word then holds what earlier entries wrote). Each store is one
// relaxed store.
bool evaluate_enable_specification(const enable_specification& specification, const std::string& channel,
                                   enable_mask_word* word);

// Compiles every expression of the specification once; throws std::regex_error for the first that
// does not compile or is too long or too deep. Lets a caller reject a specification before it
// stores anything.
void check_enable_specification_expressions(const enable_specification& specification);

}}}} // namespace foundation::core::log::internal
