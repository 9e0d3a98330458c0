// The grammar of error identifiers.
#pragma once

#include <string>

namespace foundation { namespace core { namespace except { namespace detail {

// True when all of `text` is an error identifier: a segment, then one or more ':' each followed
// by a segment; a segment is an ASCII letter followed by any ASCII letters, digits and '_'.
// Byte-wise: no blanks skipped; a NUL or a byte of 0x80 or above rejects the text. Never throws.
bool is_error_id(const std::string& text) noexcept;

}}}} // namespace foundation::core::except::detail
