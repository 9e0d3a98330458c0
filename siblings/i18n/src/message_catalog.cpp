#include "zri18n/message_catalog.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <tuple>
#include <vector>

#include <unicode/fmtable.h>
#include <unicode/messagepattern.h>
#include <unicode/msgfmt.h>
#include <unicode/unistr.h>

#include "catalog_file.hpp"

namespace fl { namespace i18n {

catalog_error::catalog_error(const std::string& what) : std::runtime_error(what) {}
catalog_error::~catalog_error() = default;

unknown_message::unknown_message(const std::string& component, const std::string& key)
    : std::runtime_error("no message \"" + key + "\" in component \"" + component + "\"")
{
}
unknown_message::~unknown_message() = default;

namespace {

using message_key = std::tuple<std::string, std::string, std::string>; // component, key, locale

struct catalog {
    std::shared_mutex mutex;
    std::map<message_key, std::u16string> messages;
};

// Never destroyed: lookups may come from destructors of static objects.
catalog& the_catalog()
{
    static catalog* const instance = new catalog;
    return *instance;
}

// The locale names a lookup tries, most specific first: "de_CH", "de", "" (root).
std::vector<std::string> fallback_chain(const std::string& name)
{
    std::vector<std::string> chain;
    std::string current = name;
    while (!current.empty()) {
        chain.push_back(current);
        const auto cut = current.rfind('_');
        current        = cut == std::string::npos ? std::string() : current.substr(0, cut);
        while (!current.empty() && current.back() == '_')
            current.pop_back();
    }
    chain.push_back(std::string());
    return chain;
}

icu::Formattable to_formattable(const resource_core::MsgArg& arg)
{
    if (const auto* number = std::get_if<std::int64_t>(&arg))
        return icu::Formattable(static_cast<int64_t>(*number));
    if (const auto* narrow = std::get_if<std::string>(&arg))
        return icu::Formattable(icu::UnicodeString::fromUTF8(*narrow));
    const auto& wide = std::get<std::u16string>(arg);
    return icu::Formattable(icu::UnicodeString(wide.data(), static_cast<int32_t>(wide.size())));
}

// How many arguments `pattern` needs: one more than the highest argument number it uses, also
// inside choice, plural and select parts; 0 when it uses none.
std::size_t arguments_needed(const icu::UnicodeString& pattern)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::MessagePattern parsed(pattern, nullptr, status);
    if (status == U_MEMORY_ALLOCATION_ERROR)
        throw std::bad_alloc();
    if (U_FAILURE(status))
        return 0; // stored patterns were checked; formatting reports the error
    std::size_t needed = 0;
    for (int32_t i = 0; i < parsed.countParts(); ++i) {
        const icu::MessagePattern::Part& part = parsed.getPart(i);
        if (part.getType() == UMSGPAT_PART_TYPE_ARG_NUMBER)
            needed = std::max(needed, static_cast<std::size_t>(part.getValue()) + 1);
    }
    return needed;
}

} // namespace

std::u16string MessageCatalog::get_message(const resource_core::BaseMsgID& id, const ZrLocale& locale)
{
    std::u16string pattern;
    bool found = false;
    {
        catalog& c = the_catalog();
        std::shared_lock<std::shared_mutex> lock(c.mutex);
        for (const std::string& name : fallback_chain(locale.name())) {
            const auto it = c.messages.find(message_key(id.component(), id.key(), name));
            if (it != c.messages.end()) {
                pattern = it->second;
                found   = true;
                break;
            }
        }
    }
    if (!found)
        throw unknown_message(id.component(), id.key());

    std::vector<icu::Formattable> args;
    args.reserve(id.args().size());
    for (const auto& arg : id.args())
        args.push_back(to_formattable(arg));

    const icu::UnicodeString pattern_text(pattern.data(), static_cast<int32_t>(pattern.size()));
    const std::size_t needed = arguments_needed(pattern_text);
    if (needed > args.size())
        throw catalog_error(id.component() + "/" + id.key() + ": the message uses argument {" +
                            std::to_string(needed - 1) + "} and the identifier has " +
                            std::to_string(args.size()) + (args.size() == 1 ? " argument" : " arguments"));

    UErrorCode status = U_ZERO_ERROR;
    const icu::MessageFormat format(pattern_text, icu::Locale(locale.name().c_str()), status);
    icu::UnicodeString text;
    icu::FieldPosition position;
    format.format(args.data(), static_cast<int32_t>(args.size()), text, position, status);
    if (status == U_MEMORY_ALLOCATION_ERROR)
        throw std::bad_alloc();
    if (U_FAILURE(status))
        throw catalog_error(id.component() + "/" + id.key() + ": the arguments do not fit the message (" +
                            u_errorName(status) + ")");
    return std::u16string(text.getBuffer(), static_cast<std::size_t>(text.length()));
}

void MessageCatalog::add_message(const std::string& component, const std::string& key, const ZrLocale& locale,
                                 const std::u16string& pattern)
{
    const std::string problem = detail::pattern_problem(pattern);
    if (!problem.empty())
        throw catalog_error(component + "/" + key + ": " + problem);
    catalog& c = the_catalog();
    std::unique_lock<std::shared_mutex> lock(c.mutex);
    c.messages[message_key(component, key, locale.name())] = pattern;
}

void MessageCatalog::load(std::istream& in, const std::string& source_name)
{
    std::vector<detail::catalog_entry> entries = detail::parse_catalog(in, source_name);
    // Built aside, then swapped in, so that a failure leaves the catalog as it was.
    catalog& c = the_catalog();
    std::unique_lock<std::shared_mutex> lock(c.mutex);
    std::map<message_key, std::u16string> merged = c.messages;
    for (auto& entry : entries)
        merged[message_key(entry.component, entry.key, entry.locale)] = std::move(entry.pattern);
    c.messages.swap(merged);
}

void MessageCatalog::load_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw catalog_error(path + ": cannot open the catalog file");
    load(in, path);
}

}} // namespace fl::i18n
