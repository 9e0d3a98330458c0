// The standard locale that UTF-16 output streams are imbued with.
#pragma once

#include <locale>

#include "zri18n/config.hpp"

namespace fl { namespace i18n { namespace facet {

// std::locale::classic() with the facets a std::basic_ostream<char16_t> needs to pad, end lines
// and print numbers and booleans: a std::ctype<char16_t> that classifies and maps the case of
// each unit by its Unicode properties (surrogates have no class and no case; widen() and narrow()
// map bytes and units of the same value up to 0xFF), the "C" std::numpunct<char16_t> and
// std::num_put<char16_t>. The same object for the life of the process (never destroyed, so
// streams used by static destructors keep it). Thread-safe. The first call builds it, which
// allocates and may throw std::bad_alloc; later calls return it.
ZRI18N_API const std::locale& get_global_std_locale();

}}} // namespace fl::i18n::facet
