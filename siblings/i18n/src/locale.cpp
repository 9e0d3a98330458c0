#include "zri18n/locale.hpp"

#include <atomic>
#include <list>
#include <mutex>
#include <stdexcept>

#include <unicode/locid.h>

namespace fl { namespace i18n {

namespace {

std::string canonical_name(const icu::Locale& locale)
{
    const std::string name = locale.getName();
    return name == "root" ? std::string() : name;
}

// Every locale that was ever global, kept for the process so that references from global()
// never dangle. Never destroyed (callers may look up messages during static destruction).
struct global_state {
    std::mutex mutex;
    std::list<ZrLocale> kept;
    std::atomic<const ZrLocale*> current{nullptr};
};

global_state& state()
{
    static global_state* const instance = [] {
        auto* created = new global_state;
        created->kept.emplace_back(canonical_name(icu::Locale::getDefault()));
        created->current.store(&created->kept.back(), std::memory_order_release);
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
    for (const ZrLocale& kept : s.kept) {
        if (kept == locale) {
            s.current.store(&kept, std::memory_order_release);
            return;
        }
    }
    s.kept.push_back(locale);
    s.current.store(&s.kept.back(), std::memory_order_release);
}

}} // namespace fl::i18n
