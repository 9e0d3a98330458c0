/*
 * Turns the text of a destination specification into a list of elements with a Boost.Spirit
 * grammar. The grammar's actions append to the caller's vector while parsing goes on, so an
 * element stays in it once its keyword has matched, even if the rest of the text fails. The parse
 * function then accepts the text only if the grammar matched and nothing but skipped white space
 * is left.
 */
#include "fl/log/destination_specification.hpp"

#include <boost/phoenix/bind/bind_member_function.hpp>
#include <boost/phoenix/core.hpp>
#include <boost/phoenix/operator.hpp>
#include <boost/spirit/include/qi.hpp>

#include "fl/log/specification_parsing.hpp"

namespace foundation { namespace core { namespace log { namespace internal {

namespace {

namespace qi  = boost::spirit::qi;
namespace phx = boost::phoenix;

using iterator    = std::string::const_iterator;
using white_space = specification_white_space;

// The keywords that make an element on their own. The lookup takes the longest keyword that
// prefixes the input, without a word boundary after it.
struct destination_symbols : qi::symbols<char, destination_type> {
    destination_symbols()
    {
        add("debug", destination_type::debug)("syslog", destination_type::syslog)(
            "stdout", destination_type::stdout)("stderr", destination_type::stderr);
    }
};

// A quote (' or "), any run of other characters taken as they stand, and the same quote.
struct quoted_text_grammar : qi::grammar<iterator, std::string(), qi::locals<char>> {
    quoted_text_grammar() : quoted_text_grammar::base_type(rule)
    {
        using qi::_1;
        using qi::_a;
        namespace standard = qi::standard;
        rule = qi::omit[standard::char_("'\"")[_a = _1]] >> *(standard::char_ - standard::char_(_a)) >>
               qi::omit[standard::char_(_a)];
    }
    qi::rule<iterator, std::string(), qi::locals<char>> rule;
};

// The language. Elements are appended to `out` as soon as they are complete.
class destination_grammar : public qi::grammar<iterator, qi::locals<char>, white_space> {
public:
    explicit destination_grammar(std::vector<destination_spec_elem>& out)
        : destination_grammar::base_type(specification), out_(out)
    {
        using qi::_1;
        using qi::_a;
        namespace standard = qi::standard;

        // The whole list may stand in one pair of quotes, with paths inside quoted by the other
        // kind, as in "file='a b.log'". _a keeps the opening quote so that only the same character
        // closes it.
        specification =
            qi::eoi | element_list |
            (qi::omit[standard::char_("'\"")[_a = _1]] >> -element_list >> qi::omit[standard::char_(_a)]);
        // The list gives back a ';' that no element follows: "stdout;" stops at offset 6 and is
        // refused.
        element_list = element % ';';
        // A file element is appended as soon as its keyword matches and its path is filled in
        // afterwards, so set_path can rely on back() being that element. Without '=' the path
        // stays none.
        element      = keywords[phx::bind(&destination_grammar::add_keyword, this, _1)] |
                  (qi::lit("file")[phx::bind(&destination_grammar::add_file, this)] >>
                   -path[phx::bind(&destination_grammar::set_path, this, _1)]);
        path          = '=' >> (unquoted_path | quoted_path);
        // lexeme turns off skipping, so a blank ends the path instead of vanishing from it.
        unquoted_path = qi::lexeme[+(standard::char_ - standard::char_(";' \""))];
        quoted_path   = qi::lexeme[quoted];
    }

private:
    void add_keyword(destination_type type) { out_.push_back(destination_spec_elem{type, boost::none}); }
    void add_file() { out_.push_back(destination_spec_elem{destination_type::file, boost::none}); }
    void set_path(const std::string& text) { out_.back().path = text; }

    std::vector<destination_spec_elem>& out_;
    destination_symbols keywords;
    quoted_text_grammar quoted;
    qi::rule<iterator, qi::locals<char>, white_space> specification;
    qi::rule<iterator, white_space> element_list;
    qi::rule<iterator, white_space> element;
    qi::rule<iterator, std::string(), white_space> path;
    qi::rule<iterator, std::string(), white_space> unquoted_path;
    qi::rule<iterator, std::string(), white_space> quoted_path;
};

} // namespace

bool parse_destination_specification(const std::string& text, std::vector<destination_spec_elem>& out,
                                     std::size_t& stop_offset)
{
    out.clear();
    destination_grammar grammar(out);
    white_space skipper;
    iterator position  = text.begin();
    const bool matched = qi::phrase_parse(position, text.end(), grammar, skipper);
    stop_offset        = static_cast<std::size_t>(position - text.begin());
    // A match alone is not enough: "stdoutx" matches the keyword and leaves 'x' at offset 6.
    return matched && position == text.end();
}

}}}} // namespace foundation::core::log::internal
