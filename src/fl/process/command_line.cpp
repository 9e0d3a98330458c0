#include "command_line.hpp"

#include <algorithm>
#include <cstddef>

namespace foundation { namespace core { namespace process { namespace detail {

std::string escape_copy(std::string argument)
{
    const bool quoted = argument.empty() || argument.find_first_of(" \r\n\t") != std::string::npos;

    // Built from the last character to the first, then reversed.
    std::string out;
    out.reserve(argument.size() + 2);
    if (quoted)
        out.push_back('"');
    // Backslashes before a double quote, or before the closing quote, are doubled.
    bool doubling = quoted;
    for (std::size_t i = argument.size(); i-- > 0;) {
        const char c = argument[i];
        if (c == '"') {
            out.push_back('"');
            out.push_back('\\');
            doubling = true;
        } else if (c == '\\') {
            out.push_back('\\');
            if (doubling)
                out.push_back('\\');
        } else {
            out.push_back(c);
            doubling = false;
        }
    }
    if (quoted)
        out.push_back('"');
    std::reverse(out.begin(), out.end());
    return out;
}

}}}} // namespace foundation::core::process::detail
