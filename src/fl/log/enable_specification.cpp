/*
 * Parses enable specifications, lists of channel expressions with the event and probe kinds they
 * switch on, and computes from them the mask word of a channel. Parsing checks only the outer
 * language; the expressions stay text until they are compiled, which the check function does in
 * advance and evaluation does again for each entry. Compilation and matching go through
 * Boost.Regex, with limits on length and nesting, and report its errors as std::regex_error.
 * Syntax errors are std::runtime_error with the text and a marker under the place.
 */
#include "fl/log/enable_specification.hpp"

#include <algorithm>
#include <ostream>
#include <regex>
#include <stdexcept>

#include <boost/assert/source_location.hpp>
#include <boost/current_function.hpp>
#include <boost/phoenix/bind/bind_member_function.hpp>
#include <boost/phoenix/core.hpp>
#include <boost/phoenix/operator.hpp>
#include <boost/regex.hpp>
#include <boost/spirit/include/qi.hpp>
#include <boost/throw_exception.hpp>

#include "fl/log/specification_parsing.hpp"

namespace foundation { namespace core { namespace log { namespace internal {

namespace {

namespace qi  = boost::spirit::qi;
namespace phx = boost::phoenix;

using iterator = std::string::const_iterator;

constexpr std::uint32_t all_event_kinds = 2047; // every kind below fatal

using white_space = specification_white_space;

// The keywords of the event kinds. The lookup takes the longest keyword that prefixes the input,
// without a word boundary after it.
struct event_type_symbols : qi::symbols<char, std::uint32_t> {
    event_type_symbols()
    {
        // "entryexit" covers three bits, 32 + 64 + 128; the other kinds have one bit each.
        add("data", 1)("parameter", 2)("debug", 4)("info", 8)("event", 16)("entryexit", 224)("warning", 256)(
            "error", 512)("critical", 1024)("fatal", 2048);
    }
};

// The language. Entries are appended to `out` as soon as they are complete, so a failed parse
// leaves the entries before the failure in it.
class enable_spec_grammar : public qi::grammar<iterator, qi::locals<char>, white_space> {
public:
    explicit enable_spec_grammar(enable_specification& out)
        : enable_spec_grammar::base_type(specification), out_(out)
    {
        using qi::_1;
        using qi::_a;
        namespace standard = qi::standard;

        // A text that starts with a quote is tried as a list first. In 'net.*'=all the quotes
        // belong to the expression and the list matches. In 'net.*=all' the quoted expression is
        // not followed by '=', so the third form takes over, reading the quotes as those around
        // the whole; no entry has been appended by then.
        specification =
            qi::eoi | entry_list |
            (qi::omit[standard::char_("'\"")[_a = _1]] >> entry_list >> qi::omit[standard::char_(_a)]);
        entry_list = entry % ';';
        // The first action clears what an abandoned attempt may have left in current_, and the
        // last one appends the entry only when its mask list is complete.
        entry      = qi::eps[phx::bind(&enable_spec_grammar::begin_entry, this)] >>
                expression[phx::bind(&enable_spec_grammar::set_expression, this, _1)] >> '=' >> mask_list >>
                qi::eps[phx::bind(&enable_spec_grammar::end_entry, this)];
        expression          = unquoted_expression | quoted_text;
        // An expression containing '=', a quote or a blank has to be quoted. A ';' does not end an
        // unquoted one.
        unquoted_expression = qi::lexeme[+(standard::char_ - standard::char_("='\" "))];
        quoted_text         = qi::lexeme[qi::omit[standard::char_("'\"")[_a = _1]] >>
                                 *(standard::char_ - standard::char_(_a)) >> qi::omit[standard::char_(_a)]];
        mask_list           = mask_element % ',';
        // Elements act from left to right. Kinds are added, while "all" and "none" replace the
        // event mask: "warning,error" gives 256 + 512 = 768, "all,fatal" gives 2047 + 2048 = 4095,
        // but "fatal,all" gives 2047. Each probe element replaces the one before it, and "none"
        // leaves the probe mask alone.
        mask_element =
            keywords[phx::bind(&enable_spec_grammar::add_event_kinds, this, _1)] |
            qi::lit("all")[phx::bind(&enable_spec_grammar::set_event_mask, this, all_event_kinds)] |
            qi::lit("none")[phx::bind(&enable_spec_grammar::set_event_mask, this, 0u)] |
            probe_element[phx::bind(&enable_spec_grammar::set_probe_mask, this, _1)];
        probe_element = qi::lit("probe@") >> keywords;
    }

private:
    void begin_entry() { current_ = enable_spec_elem(); }
    void set_expression(const std::string& text) { current_.expression = text; }
    void add_event_kinds(std::uint32_t kinds) { current_.mask.event_mask |= kinds; }
    void set_event_mask(std::uint32_t kinds) { current_.mask.event_mask = kinds; }
    void set_probe_mask(std::uint32_t kinds) { current_.mask.probe_mask = kinds; }
    void end_entry() { out_.entries.push_back(std::move(current_)); }

    enable_specification& out_;
    enable_spec_elem current_;
    event_type_symbols keywords;
    qi::rule<iterator, qi::locals<char>, white_space> specification;
    qi::rule<iterator, white_space> entry_list;
    qi::rule<iterator, white_space> entry;
    qi::rule<iterator, std::string(), white_space> expression;
    qi::rule<iterator, std::string(), white_space> unquoted_expression;
    qi::rule<iterator, std::string(), qi::locals<char>, white_space> quoted_text;
    qi::rule<iterator, white_space> mask_list;
    qi::rule<iterator, white_space> mask_element;
    qi::rule<iterator, std::uint32_t(), white_space> probe_element;
};

// The standard code nearest to an engine's error code.
std::regex_constants::error_type standard_error_code(boost::regex_constants::error_type code)
{
    namespace engine   = boost::regex_constants;
    namespace standard = std::regex_constants;
    // Callers catch just the standard exception type, so codes without a counterpart are folded
    // into a near one, such as error_size into error_space.
    switch (code) {
    case engine::error_collate:
        return standard::error_collate;
    case engine::error_ctype:
        return standard::error_ctype;
    case engine::error_escape:
        return standard::error_escape;
    case engine::error_backref:
        return standard::error_backref;
    case engine::error_brack:
        return standard::error_brack;
    case engine::error_paren:
    case engine::error_right_paren:
        return standard::error_paren;
    case engine::error_brace:
        return standard::error_brace;
    case engine::error_badbrace:
        return standard::error_badbrace;
    case engine::error_range:
        return standard::error_range;
    case engine::error_space:
    case engine::error_size:
        return standard::error_space;
    case engine::error_complexity:
        return standard::error_complexity;
    case engine::error_stack:
        return standard::error_stack;
    default:
        return standard::error_badrepeat; // a misplaced repeat, an empty alternative, an unknown construct
    }
}

// How deep the groups of `expression` nest, counting every parenthesis outside a character class
// (so never less than the engine sees).
std::size_t group_nesting(const std::string& expression)
{
    // For "(a[(](b))" the class hides one parenthesis and the result is 2.
    std::size_t depth = 0, deepest = 0;
    for (std::size_t i = 0; i < expression.size(); ++i) {
        const char c = expression[i];
        if (c == '\\') {
            // The escaped character is passed over, so "\(" opens no group.
            ++i;
        } else if (c == '[') {
            // A class ends at the first ']' that is neither escaped nor its first character.
            std::size_t j = i + 1;
            // In "[^]a]" the '^' and the ']' after it are stepped over, and the class ends at the
            // last character.
            if (j < expression.size() && expression[j] == '^')
                ++j;
            if (j < expression.size() && expression[j] == ']')
                ++j;
            for (; j < expression.size() && expression[j] != ']'; ++j)
                if (expression[j] == '\\')
                    ++j;
            // Resumes after the class. If it is never closed, j is at or past the end and the
            // outer loop stops.
            i = j;
        } else if (c == '(') {
            // A stray ')' at depth 0 is ignored, which keeps the unsigned depth from wrapping.
            deepest = std::max(deepest, ++depth);
        } else if (c == ')' && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

} // namespace

// Throws when the text does not fit. `out` may then hold the entries before the error, so a caller
// with a specification in use should parse into a separate object, as set_enable_specification
// does.
void enable_specification::parse(const std::string& text, enable_specification& out)
{
    out.entries.clear();
    enable_spec_grammar grammar(out);
    white_space skipper;
    iterator position = text.begin();
    // On success the trailing white space is skipped; on failure `position` stays after the
    // leading white space that the end-of-input test skipped.
    const bool matched = qi::phrase_parse(position, text.end(), grammar, skipper);
    // A match may end early: "core=info;" matches up to offset 9 and is refused for the ';' left
    // over.
    if (matched && position == text.end())
        return;

    const std::string message = parse_error_text("Error parsing specification:", text,
                                                 static_cast<std::size_t>(position - text.begin()));
    boost::throw_exception(std::runtime_error(message), boost::source_location("fl/log/enable_specification",
                                                                               158, BOOST_CURRENT_FUNCTION));
}

std::ostream& operator<<(std::ostream& stream, const enable_specification& specification)
{
    stream << "enable_specification { ";
    for (const enable_spec_elem& entry : specification.entries)
        stream << "{ expr=" << entry.expression << " event=" << entry.mask.event_mask
               << " probe=" << entry.mask.probe_mask << " } ";
    return stream << " }";
}

// The last matching entry decides alone; masks are not merged. With ".*=warning;net.*=debug" the
// channel "net.http" first gets 256 and ends with 4. Without a match the word stays 0 and the
// result is false. An expression that fails to compile or match throws, leaving the word as the
// entries before it set it.
bool evaluate_enable_specification(const enable_specification& specification, const std::string& channel,
                                   enable_mask_word* word)
{
    word->store(0, std::memory_order_relaxed);
    bool matched = false;
    for (const enable_spec_elem& entry : specification.entries) {
        if (match_channel_expression(compile_channel_expression(entry.expression), channel)) {
            word->store(pack_enable_mask(entry.mask.event_mask, entry.mask.probe_mask),
                        std::memory_order_relaxed);
            matched = true;
        }
    }
    return matched;
}

std::string parse_error_text(const char* heading, const std::string& text, std::size_t offset)
{
    std::string message = heading;
    message += '\n';
    message += text;
    message += '\n';
    // Indents by one less than the offset, so that the middle caret stands under the character:
    // offset 5 gives four blanks and carets in columns 5 to 7. At offset 0 they start in column 1.
    message.append(offset > 0 ? offset - 1 : 0, ' ');
    message += "^^^";
    return message;
}

void check_enable_specification_expressions(const enable_specification& specification)
{
    // Compiles for the exception alone; the first expression refused ends the loop.
    for (const enable_spec_elem& entry : specification.entries)
        (void)compile_channel_expression(entry.expression);
}

channel_expression compile_channel_expression(const std::string& expression)
{
    // Both limits are tested before the engine sees the expression, so its parser never has to
    // work through an oversized or deeply nested one. An expression exactly at a limit is
    // accepted.
    if (expression.size() > max_enable_expression_length ||
        group_nesting(expression) > max_enable_expression_nesting)
        throw std::regex_error(std::regex_constants::error_complexity);
    try {
        // no_mod_m makes '^' and '$' match only at the ends of the channel name, not at line
        // breaks within it.
        return channel_expression(expression, boost::regex::ECMAScript | boost::regex::no_mod_m);
    } catch (const boost::regex_error& error) {
        throw std::regex_error(standard_error_code(error.code()));
    }
}

bool match_channel_expression(const channel_expression& expression, const std::string& channel)
{
    try {
        // The whole name has to match: "net" does not cover "net.http", "net.*" does. The flag
        // keeps '.' from matching a line break.
        return boost::regex_match(channel, expression, boost::match_not_dot_newline);
    } catch (const std::runtime_error&) {
        // The engine's bound on the work of one match (or on its backtracking memory).
        throw std::regex_error(std::regex_constants::error_complexity);
    }
}

}}}} // namespace foundation::core::log::internal
