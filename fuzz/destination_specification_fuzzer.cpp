// Feeds arbitrary text to the destination-specification parser. A text either parses into
// elements of the language (only file elements carry a path, and a path comes from the text), or
// fails at an offset inside the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fl/log/destination_specification.hpp"
#include "fuzz_check.hpp"

using zrfl_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    namespace internal = foundation::core::log::internal;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<internal::destination_spec_elem> elements;
    std::size_t offset = 0;
    const bool parsed  = internal::parse_destination_specification(text, elements, offset);
    if (!parsed) {
        check(offset <= text.size());
        return 0;
    }
    for (const auto& element : elements) {
        check(static_cast<std::uint32_t>(element.type) <= 4);
        check(!element.path || element.type == internal::destination_type::file);
        if (element.path) {
            check(element.path->size() < text.size());
            check(text.find(*element.path) != std::string::npos);
        }
    }
    // Parsing is deterministic.
    std::vector<internal::destination_spec_elem> again;
    std::size_t again_offset = 0;
    check(internal::parse_destination_specification(text, again, again_offset));
    check(again.size() == elements.size());
    return 0;
}
