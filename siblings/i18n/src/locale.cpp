#include "zri18n/locale.hpp"

#include <atomic>
#include <list>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <unicode/locid.h>

namespace fl { namespace i18n {

namespace {

std::string canonical_name(const icu::Locale& locale)
{
    const std::string name = locale.getName();
    return name == "root" ? std::string() : name;
}

// Every locale that was ever global, kept for the process so that references from global()
// never dangle. Never destroyed (callers may look up messages during static destruction). What
// every lookup reads (the current locale and its name) lies on cache lines of its own, apart from
// the lines of other objects that threads write all the time.
struct alignas(64) kept_locale {
    explicit kept_locale(ZrLocale l) : locale(std::move(l)) {}
    ZrLocale locale;
};

struct alignas(64) global_state {
    std::mutex mutex;
    std::list<kept_locale> kept;
    alignas(64) std::atomic<const ZrLocale*> current{nullptr};
};

global_state& state()
{
    static global_state* const instance = [] {
        auto* created = new global_state;
        created->kept.emplace_back(ZrLocale(canonical_name(icu::Locale::getDefault())));
        created->current.store(&created->kept.back().locale, std::memory_order_release);
        return created;
    }();
    return *instance;
}

} // namespace

ZrLocale::ZrLocale(const std::string& name)
{
    if (name.empty() || name == "root")
        return;
    const icu::Locale locale = icu::Locale::createCanonical(name.c_str());
    if (locale.isBogus() || name.find('\0') != std::string::npos)
        throw std::invalid_argument("not a locale name: \"" + name + "\"");
    m_name = canonical_name(locale);
}

const ZrLocale& ZrLocale::global()
{
    return *state().current.load(std::memory_order_acquire);
}

void ZrLocale::set_global(const ZrLocale& locale)
{
    global_state& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (const kept_locale& kept : s.kept) {
        if (kept.locale == locale) {
            s.current.store(&kept.locale, std::memory_order_release);
            return;
        }
    }
    s.kept.emplace_back(locale);
    s.current.store(&s.kept.back().locale, std::memory_order_release);
}

}} // namespace fl::i18n
