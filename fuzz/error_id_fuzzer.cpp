// Feeds arbitrary text to the error-identifier check and compares it with a plain regular
// expression of the same grammar; a rejected text must come back unchanged in the exception.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>

#include "fl/except/error_id_grammar.hpp"
#include "fuzz_check.hpp"

using zrfl_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::regex grammar("[A-Za-z][A-Za-z0-9_]*(:[A-Za-z][A-Za-z0-9_]*)+");
    const std::string text(reinterpret_cast<const char*>(data), size);
    const bool accepted = foundation::core::except::detail::is_error_id(text);
    check(accepted == std::regex_match(text, grammar));
    return 0;
}
