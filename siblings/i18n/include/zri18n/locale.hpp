// Locales by name, and the process-wide current locale that message lookups use.
#pragma once

#include <string>

#include "zri18n/config.hpp"

namespace fl { namespace i18n {

// A locale named the ICU way: language, then optional script, region and variant, joined by '_'
// ("de", "de_CH", "sr_Latn_RS"); the empty name is the root locale. A value type.
class ZRI18N_API ZrLocale {
public:
    // The locale named `name`, in ICU's canonical form ("de-CH" and "de_ch" give "de_CH"; "root"
    // gives the root locale). Throws std::invalid_argument naming `name` when ICU cannot make a
    // locale of it. Allocates.
    explicit ZrLocale(const std::string& name);

    // The canonical name; empty for the root locale.
    const std::string& name() const noexcept { return m_name; }

    // The process-wide current locale. At first use it is ICU's default locale (from the
    // environment: LC_ALL, LC_MESSAGES, LANG). The reference stays valid for the life of the
    // process, also after set_global. Takes no lock; never throws after the first call.
    static const ZrLocale& global();

    // Makes `locale` the process-wide current locale for every later global(). Thread-safe;
    // allocates (each distinct locale made global is kept for the life of the process).
    static void set_global(const ZrLocale& locale);

    friend bool operator==(const ZrLocale& a, const ZrLocale& b) { return a.m_name == b.m_name; }
    friend bool operator!=(const ZrLocale& a, const ZrLocale& b) { return a.m_name != b.m_name; }

private:
    std::string m_name;
};

}} // namespace fl::i18n
