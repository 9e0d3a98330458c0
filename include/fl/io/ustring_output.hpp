// UTF-16 text on narrow streams, written as UTF-8.
#pragma once

#include <ostream>
#include <string>

#include "fl/export.hpp"

namespace std {

// Writes `text` in UTF-8 (a lone surrogate as U+FFFD) with the formatted output of std::string:
// the stream's width and fill apply to the UTF-8 bytes. Allocates; throws std::bad_alloc, and what
// the stream throws by its exception mask.
FL_CORE_API ostream& operator<<(ostream& os, const u16string& text);

// The units of `text` up to its first zero unit, written as above. A null `text` writes nothing
// and sets badbit, as for a null const char*.
FL_CORE_API ostream& operator<<(ostream& os, const char16_t* text);

} // namespace std
