// Destination specifications: where the records of a logging domain go, as a text such as
// "stdout;file='logs/run 1.log'".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/optional.hpp>

namespace foundation { namespace core { namespace log { namespace internal {

enum class destination_type : std::uint32_t { debug = 0, file = 1, syslog = 2, stdout = 3, stderr = 4 };

// One element of a specification; only a file element carries a path ("file=''" an empty one).
struct destination_spec_elem {
    destination_type type = destination_type::debug;
    boost::optional<std::string> path;
};

// Parses a whole specification into `out` (emptied first), in text order. Returns false when the
// text does not fit the language or has more than white space after it; `stop_offset` is then
// where parsing stopped (the first character left, or 0 when nothing matched) and `out` is
// unspecified. Never throws but std::bad_alloc. Allocates.
bool parse_destination_specification(const std::string& text, std::vector<destination_spec_elem>& out,
                                     std::size_t& stop_offset);

}}}} // namespace foundation::core::log::internal
