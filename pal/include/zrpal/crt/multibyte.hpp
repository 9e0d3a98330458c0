// Conversions between UTF-16 text and the runtime library's multibyte text, with the bounds checks
// of the C runtime's secure forms. On Linux the multibyte text is always UTF-8, whatever locale
// setlocale chose: file names, thread names and terminals are UTF-8 there.
#pragma once

#include <cerrno>

#include "zrpal/base/types.hpp"

using errno_t = int;

// `count` asking to convert as much as fits and cut the rest.
constexpr std::size_t _TRUNCATE = static_cast<std::size_t>(-1);
// The result of a conversion that had to cut its text.
constexpr errno_t STRUNCATE = 80;

// Converts the zero-terminated UTF-16 `source` (at most `count` code units, or all with _TRUNCATE)
// into UTF-8 in `destination` of `size` bytes, always terminated. With _TRUNCATE a text that does not
// fit is cut after the last whole character that fits beside the terminator (STRUNCATE); otherwise a
// text that does not fit leaves an empty text (ERANGE). `*converted` (when not null) receives the bytes
// written including the terminator. A lone surrogate: EILSEQ, empty text, *converted 0. Null
// `destination` with `size` > 0, or null `source`: EINVAL, nothing written. A null `destination`
// with `size` 0: *converted receives the size the whole conversion needs, 0 returned.
// Never allocates, takes no lock, async-signal-safe.
errno_t wcstombs_s(std::size_t* converted, char* destination, std::size_t size, const WCHAR* source,
                   std::size_t count) noexcept;

// Converts the zero-terminated UTF-8 `source` (at most `count` bytes, or all with _TRUNCATE) into
// UTF-16 in `destination` of `size` code units, always terminated; cuts, errors and `*converted`
// (code units including the terminator) as wcstombs_s. Invalid UTF-8 (a bad lead or continuation
// byte, an overlong or surrogate form, a value above U+10FFFF): EILSEQ, empty text, *converted 0.
// Never allocates, takes no lock, async-signal-safe.
errno_t mbstowcs_s(std::size_t* converted, WCHAR* destination, std::size_t size, const char* source,
                   std::size_t count) noexcept;
