// What the configuration languages of logging share: their white space and their error text.
#pragma once

#include <cstddef>
#include <string>

#include <boost/spirit/include/qi.hpp>

namespace foundation { namespace core { namespace log { namespace internal {

// White space: exactly tab, line feed, vertical tab, form feed, carriage return and blank; bytes
// of 128 and more are ordinary characters whatever the locale.
struct specification_white_space : boost::spirit::qi::grammar<std::string::const_iterator> {
    specification_white_space() : specification_white_space::base_type(rule)
    {
        rule = boost::spirit::qi::standard::char_("\t\n\v\f\r ");
    }
    boost::spirit::qi::rule<std::string::const_iterator> rule;
};

// "<heading>\n<text>\n" then max(offset - 1, 0) blanks and "^^^", so that the middle caret stands
// under the character at `offset`. Allocates.
std::string parse_error_text(const char* heading, const std::string& text, std::size_t offset);

}}}} // namespace foundation::core::log::internal
