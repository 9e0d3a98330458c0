// Text conversions between UTF-8, UTF-16 and the narrow encoding of the process.
#pragma once

#include <string>

#include "zri18n/config.hpp"

namespace fl { namespace i18n {

// UTF-8 to UTF-16. Each ill-formed sequence (stray continuation bytes, overlong forms, encoded
// surrogates, values above U+10FFFF, a sequence cut short) becomes one U+FFFD per maximal
// ill-formed subpart; nothing is dropped. Allocates; throws std::bad_alloc only.
ZRI18N_API std::u16string utf8_to_ustring(const std::string& text);

// UTF-16 to UTF-8. Each lone surrogate becomes U+FFFD (EF BF BD); nothing is dropped.
// Allocates; throws std::bad_alloc only.
ZRI18N_API std::string ustring_to_utf8(const std::u16string& text);

// UTF-16 to the narrow encoding of the process's locale (as ICU's default converter names it):
// what a narrow stream shows. Characters the encoding cannot hold and lone surrogates become the
// encoding's substitution character. Allocates; throws std::bad_alloc, or std::runtime_error when
// no converter for that encoding can be opened.
ZRI18N_API std::string to_string(const std::u16string& text);

}} // namespace fl::i18n
