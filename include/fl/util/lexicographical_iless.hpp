// A case-insensitive order of names, for callers' maps keyed by names whose case does not matter.
#pragma once

#include <string>

#include "fl/export.hpp"

namespace foundation { namespace core { namespace util {

// A strict weak order of texts that ignores the case of the ASCII letters: the texts are walked
// together and the first pair of characters whose upper-case forms differ decides, comparing those
// forms as signed 8-bit characters; a proper prefix sorts first, and texts that differ only in the
// case of ASCII letters are equivalent. The fold is fixed ('a' to 'z' become 'A' to 'Z', every other
// byte stays): it never reads a locale, so a change of the global locale cannot reorder a live map.
// Stateless; never allocates; never throws; safe from any thread.
struct FL_CORE_API lexicographical_iless {
    bool operator()(const std::string& left, const std::string& right) const noexcept;
};

}}} // namespace foundation::core::util
