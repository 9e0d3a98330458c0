// Reading catalog files (format: zri18n/message_catalog.hpp), and the check of message patterns
// that files and registrations share.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace fl { namespace i18n { namespace detail {

struct catalog_entry {
    std::string component;
    std::string key;
    std::string locale; // canonical name; empty for the root locale
    std::u16string pattern;
};

// Every entry of the catalog text read from `in`, in file order. Throws catalog_error
// "<source>:<line>: <problem>" for the first malformed line, or std::bad_alloc.
std::vector<catalog_entry> parse_catalog(std::istream& in, const std::string& source);

// Empty when `pattern` is a valid message pattern, else what is wrong with it.
std::string pattern_problem(const std::u16string& pattern);

}}} // namespace fl::i18n::detail
