// The char16_t character-type and numeric punctuation facets of the standard library, completed.
//
// libstdc++ declares std::ctype<char16_t> and std::numpunct<char16_t> but defines neither their
// destructors nor their virtual operations (nor numpunct's set-up), so a program that builds
// either facet, and with it a std::basic_ostream<char16_t> that pads, ends lines or prints
// numbers, does not link. libzrcpp11compat defines those members; a program that links it may
// build both facets and put them, with std::num_put<char16_t>, into a std::locale.
//
// What the completed facets do (the "C" locale's rules, applied to UTF-16 code units):
// - std::ctype<char16_t>: units U+0000..U+007F are classified, upper-cased and lower-cased as the
//   classic std::ctype<char> does; every other unit has no class and no case. widen() maps a byte
//   to the unit of the same value (ISO 8859-1); narrow() maps units up to U+00FF to the byte of the
//   same value and every other unit to the default it is given.
// - std::numpunct<char16_t>: decimal point '.', thousands separator ',', no grouping, "true" and
//   "false"; also when it is built for a named C locale.
// numpunct's constructor allocates its data block and may throw std::bad_alloc; no other member
// throws.
//
// These definitions depend on libstdc++'s own declarations of the two facets (the members it
// leaves undefined and the layout of its numeric punctuation cache); the library's tests pin them.
#pragma once

#include <locale>
