#include "zri18n/message_catalog.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string_view>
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

using message_name      = std::tuple<std::string, std::string>; // component, key
using message_name_view = std::tuple<std::string_view, std::string_view>;

// One message of the catalog: its pattern, and the formats parsed from it, kept for the next
// lookups. At most max_format_locales formatting locales per message, and for each at most
// max_idle_formats formats not in use: the cache cannot grow without bound, whatever locales and
// how many threads ask. A format is used by one thread at a time (ICU's formats build parts of
// themselves while they format); taking one out and putting it back takes no lock. On a cache
// line of its own: the lines of other objects beside it are written all the time.
class alignas(64) message_entry {
public:
    // Throws std::bad_alloc.
    explicit message_entry(std::u16string pattern);
    ~message_entry();
    message_entry(const message_entry&)            = delete;
    message_entry& operator=(const message_entry&) = delete;

    const std::u16string& pattern() const noexcept { return pattern_; }
    // How many arguments the pattern needs.
    std::size_t arguments_needed() const noexcept { return arguments_needed_; }

    // Appends the pattern formatted for `locale` with `args` to `text`, or reports the failure in
    // `status`. With `own`, the format is the calling thread's own: the one `own` holds when it
    // holds one, and kept there afterwards; without, one is taken from the cache and put back.
    void format(const std::string& locale, const std::vector<icu::Formattable>& args,
                icu::UnicodeString& text, UErrorCode& status, std::unique_ptr<icu::MessageFormat>* own) const;
    // Puts `format` back into the cache of `locale` when there is room; else it is freed.
    void give_back(const std::string& locale, std::unique_ptr<icu::MessageFormat> format) const noexcept;

private:
    static constexpr std::size_t max_format_locales = 4;
    static constexpr std::size_t max_idle_formats   = 8;

    // Idle formats of one locale; each slot on a cache line of its own.
    struct formats_of_locale {
        explicit formats_of_locale(std::string name) : locale(std::move(name)) {}
        const std::string locale;
        struct alignas(64) slot {
            std::atomic<icu::MessageFormat*> format{nullptr};
        } idle[max_idle_formats];
    };

    // The idle formats of `locale`; with `add`, made when there is room. Null when there are none.
    formats_of_locale* formats_for(const std::string& locale, bool add) const noexcept;
    static std::size_t first_slot() noexcept;
    // An idle format for `locale` taken out of the cache, or null.
    std::unique_ptr<icu::MessageFormat> take(const std::string& locale) const noexcept;

    const std::u16string pattern_;
    const std::size_t arguments_needed_;
    // Locales are only added (under the mutex), and read without it.
    mutable std::mutex locales_mutex_;
    mutable std::atomic<formats_of_locale*> locales_[max_format_locales] = {};
};

// The versions of one message, one per locale (canonical name; empty for the root locale). Entries
// are shared, so that a lookup formats without the catalog's lock, and a message replaced meanwhile
// stays whole until its last user is done.
using message_versions = std::vector<std::pair<std::string, std::shared_ptr<const message_entry>>>;

// Sets the version of `locale` in `versions`.
void set_version(message_versions& versions, const std::string& locale,
                 std::shared_ptr<const message_entry> entry)
{
    for (auto& version : versions) {
        if (version.first == locale) {
            version.second = std::move(entry);
            return;
        }
    }
    versions.emplace_back(locale, std::move(entry));
}

struct catalog {
    std::shared_mutex mutex;
    std::map<message_name, message_versions, std::less<>> messages;
    // Raised, under the mutex, after each change of the messages: a lookup remembered at an older
    // value may have another answer now. Read by every lookup, so on a line of its own, apart
    // from the mutex that lookups of other messages write.
    alignas(64) std::atomic<std::uint64_t> generation{1};
};

// The last lookup of the calling thread, kept so that looking the same message up again takes
// neither the catalog's lock nor a reference to the entry shared with other threads, and formats
// with the thread's own format, touching nothing that other threads write. It keeps that one entry
// alive until the thread's next lookup of another message, or its end; the format then goes back to
// the entry's cache.
struct last_lookup {
    std::uint64_t generation = 0; // 0: none kept
    std::string component;
    std::string key;
    std::string locale;
    std::shared_ptr<const message_entry> entry;
    std::unique_ptr<icu::MessageFormat> format; // for `locale`, of `entry`'s pattern; may be null
    // Room for the arguments and the text of the thread's lookups, empty between lookups.
    std::vector<icu::Formattable> args;
    icu::UnicodeString text;

    ~last_lookup();
    bool answers(std::uint64_t now, const resource_core::BaseMsgID& id,
                 const std::string& name) const noexcept
    {
        return generation == now && key == id.key() && component == id.component() && locale == name;
    }
};

// Set when the calling thread's last lookup is destroyed (at its end): lookups from later
// destructors of the thread take the catalog's lock every time.
thread_local bool last_lookup_gone = false;

last_lookup::~last_lookup()
{
    last_lookup_gone = true;
}

// Never destroyed: lookups may come from destructors of static objects.
catalog& the_catalog()
{
    static catalog* const instance = new catalog;
    return *instance;
}

// The next, shorter locale name of a lookup's chain after `name` ("de_CH" gives "de", "de" gives
// the root ""), with any '_' it would end in removed.
std::string_view parent_locale(std::string_view name) noexcept
{
    const auto cut = name.rfind('_');
    if (cut == std::string_view::npos)
        return std::string_view();
    name = name.substr(0, cut);
    while (!name.empty() && name.back() == '_')
        name.remove_suffix(1);
    return name;
}

// `text` as ICU text; ASCII, the most common argument, is widened without the converter, four
// bytes at a time.
icu::UnicodeString ascii_to_unicode_string(const std::string& text)
{
    if (text.size() > static_cast<std::size_t>(INT32_MAX))
        return icu::UnicodeString::fromUTF8(text);
    const auto length = static_cast<int32_t>(text.size());
    icu::UnicodeString wide;
    char16_t* units = wide.getBuffer(length);
    if (units == nullptr)
        return wide; // out of memory: the text is bogus, as the converter would leave it
    const char* bytes = text.data();
    std::size_t i     = 0;
    for (; i + 4 <= text.size(); i += 4) {
        std::uint32_t four;
        std::memcpy(&four, bytes + i, sizeof four);
        if ((four & 0x80808080u) != 0)
            break;
        const std::uint64_t widened = (four & 0xFFull) | (four & 0xFF00ull) << 8 |
                                      (four & 0xFF0000ull) << 16 | (four & 0xFF000000ull) << 24;
        std::memcpy(units + i, &widened, sizeof widened);
    }
    for (; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte >= 0x80)
            break;
        units[i] = static_cast<char16_t>(byte);
    }
    if (i < text.size()) {
        wide.releaseBuffer(0);
        return icu::UnicodeString::fromUTF8(text);
    }
    wide.releaseBuffer(length);
    return wide;
}

// Appends `arg` to `args`, its text adopted rather than copied. Throws std::bad_alloc.
void append_formattable(std::vector<icu::Formattable>& args, const resource_core::MsgArg& arg)
{
    if (const auto* number = std::get_if<std::int64_t>(&arg)) {
        args.emplace_back(static_cast<int64_t>(*number));
        return;
    }
    std::unique_ptr<icu::UnicodeString> text;
    if (const auto* narrow = std::get_if<std::string>(&arg)) {
        text = std::make_unique<icu::UnicodeString>(ascii_to_unicode_string(*narrow));
    } else {
        const auto& wide = std::get<std::u16string>(arg);
        text = std::make_unique<icu::UnicodeString>(wide.data(), static_cast<int32_t>(wide.size()));
    }
    args.emplace_back(text.get());
    text.release();
}

// How many arguments `pattern` needs: one more than the highest argument number it uses, also
// inside choice, plural and select parts; 0 when it uses none.
std::size_t arguments_needed_of(const std::u16string& pattern_units)
{
    const icu::UnicodeString pattern(pattern_units.data(), static_cast<int32_t>(pattern_units.size()));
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

message_entry::message_entry(std::u16string pattern)
    : pattern_(std::move(pattern)), arguments_needed_(arguments_needed_of(pattern_))
{
}

message_entry::~message_entry()
{
    for (auto& kept : locales_) {
        formats_of_locale* formats = kept.load(std::memory_order_relaxed);
        if (formats == nullptr)
            break;
        for (auto& slot : formats->idle)
            delete slot.format.load(std::memory_order_relaxed);
        delete formats;
    }
}

message_entry::formats_of_locale* message_entry::formats_for(const std::string& locale,
                                                             bool add) const noexcept
{
    for (std::size_t i = 0; i < max_format_locales; ++i) {
        formats_of_locale* formats = locales_[i].load(std::memory_order_acquire);
        if (formats == nullptr) {
            if (!add)
                return nullptr;
            try {
                std::lock_guard<std::mutex> lock(locales_mutex_);
                formats = locales_[i].load(std::memory_order_acquire);
                if (formats == nullptr) {
                    formats = new formats_of_locale(locale);
                    locales_[i].store(formats, std::memory_order_release);
                }
            } catch (...) {
                return nullptr; // out of memory: nothing is kept for this locale
            }
        }
        if (formats->locale == locale)
            return formats;
    }
    return nullptr;
}

// The idle slot where the calling thread starts looking: threads start at different slots, so
// that each mostly takes back the format it gave back, and no slot's line bounces between them.
std::size_t message_entry::first_slot() noexcept
{
    static std::atomic<std::size_t> threads{0};
    thread_local const std::size_t first = threads.fetch_add(1, std::memory_order_relaxed) % max_idle_formats;
    return first;
}

std::unique_ptr<icu::MessageFormat> message_entry::take(const std::string& locale) const noexcept
{
    if (formats_of_locale* formats = formats_for(locale, false)) {
        const std::size_t first = first_slot();
        for (std::size_t i = 0; i < max_idle_formats; ++i) {
            auto& slot = formats->idle[(first + i) % max_idle_formats];
            if (slot.format.load(std::memory_order_relaxed) != nullptr)
                if (icu::MessageFormat* format = slot.format.exchange(nullptr, std::memory_order_acquire))
                    return std::unique_ptr<icu::MessageFormat>(format);
        }
    }
    return nullptr;
}

void message_entry::give_back(const std::string& locale,
                              std::unique_ptr<icu::MessageFormat> format) const noexcept
{
    formats_of_locale* formats = formats_for(locale, true);
    if (formats == nullptr)
        return; // no room: the format is freed
    const std::size_t first = first_slot();
    for (std::size_t i = 0; i < max_idle_formats; ++i) {
        auto& slot                = formats->idle[(first + i) % max_idle_formats];
        icu::MessageFormat* empty = nullptr;
        if (slot.format.load(std::memory_order_relaxed) == nullptr &&
            slot.format.compare_exchange_strong(empty, format.get(), std::memory_order_release,
                                                std::memory_order_relaxed)) {
            format.release();
            return;
        }
    }
}

void message_entry::format(const std::string& locale, const std::vector<icu::Formattable>& args,
                           icu::UnicodeString& text, UErrorCode& status,
                           std::unique_ptr<icu::MessageFormat>* own) const
{
    std::unique_ptr<icu::MessageFormat> format = own != nullptr && *own ? std::move(*own) : take(locale);
    if (!format) {
        const icu::UnicodeString pattern_text(pattern_.data(), static_cast<int32_t>(pattern_.size()));
        format.reset(new icu::MessageFormat(pattern_text, icu::Locale(locale.c_str()), status));
        if (U_FAILURE(status))
            return;
    }
    // Room for the pattern and the arguments' texts, so that the text grows once at most.
    auto room = static_cast<std::int64_t>(pattern_.size());
    for (const icu::Formattable& arg : args)
        room += arg.getType() == icu::Formattable::kString ? arg.getString().length() : 24;
    if (room <= INT32_MAX && text.getCapacity() < text.length() + room) {
        icu::UnicodeString larger(static_cast<int32_t>(text.length() + room), 0, 0);
        larger.append(text);
        text = std::move(larger);
    }
    icu::FieldPosition position;
    format->format(args.data(), static_cast<int32_t>(args.size()), text, position, status);
    if (U_SUCCESS(status)) {
        if (own != nullptr)
            *own = std::move(format);
        else
            give_back(locale, std::move(format));
    }
}

} // namespace

namespace {

// The version of `name` that a lookup of `locale` finds in `c`, or null.
std::shared_ptr<const message_entry> find_entry(catalog& c, const message_name_view& name,
                                                const std::string& locale)
{
    const auto it = c.messages.find(name);
    if (it == c.messages.end())
        return nullptr;
    for (std::string_view chain = locale;; chain = parent_locale(chain)) {
        for (const auto& version : it->second)
            if (version.first == chain)
                return version.second;
        if (chain.empty())
            return nullptr;
    }
}

} // namespace

std::u16string MessageCatalog::get_message(const resource_core::BaseMsgID& id, const ZrLocale& locale)
{
    catalog& c = the_catalog();
    static thread_local last_lookup last;
    last_lookup* const kept = last_lookup_gone ? nullptr : &last;
    std::shared_ptr<const message_entry> found;
    const message_entry* entry = nullptr;
    if (kept != nullptr && kept->answers(c.generation.load(std::memory_order_acquire), id, locale.name())) {
        entry = kept->entry.get();
    } else {
        std::uint64_t generation = 0;
        {
            std::shared_lock<std::shared_mutex> lock(c.mutex);
            found      = find_entry(c, message_name_view(id.component(), id.key()), locale.name());
            generation = c.generation.load(std::memory_order_relaxed);
        }
        if (!found)
            throw unknown_message(id.component(), id.key());
        entry = found.get();
        if (kept != nullptr) {
            kept->generation = 0;
            if (kept->format)
                kept->entry->give_back(kept->locale, std::move(kept->format));
            try {
                kept->component = id.component();
                kept->key       = id.key();
                kept->locale    = locale.name();
            } catch (...) {
                generation = 0; // out of memory: nothing is kept, the lookup goes on
            }
            kept->entry      = found;
            kept->generation = generation;
        }
    }

    // The arguments and the text go into the thread's kept room when there is one, emptied again
    // when the lookup ends however it ends (a text that grew large is let go).
    std::vector<icu::Formattable> local_args;
    icu::UnicodeString local_text;
    std::vector<icu::Formattable>& args = kept != nullptr ? kept->args : local_args;
    icu::UnicodeString& text            = kept != nullptr ? kept->text : local_text;
    struct empty_on_exit {
        std::vector<icu::Formattable>& args;
        icu::UnicodeString& text;
        ~empty_on_exit()
        {
            args.clear();
            if (text.getCapacity() > 1024)
                text = icu::UnicodeString();
            else
                text.remove();
        }
    } const emptied{args, text};
    args.reserve(id.args().size());
    for (const auto& arg : id.args())
        append_formattable(args, arg);

    const std::size_t needed = entry->arguments_needed();
    if (needed > args.size())
        throw catalog_error(id.component() + "/" + id.key() + ": the message uses argument {" +
                            std::to_string(needed - 1) + "} and the identifier has " +
                            std::to_string(args.size()) + (args.size() == 1 ? " argument" : " arguments"));

    UErrorCode status = U_ZERO_ERROR;
    entry->format(locale.name(), args, text, status,
                  kept != nullptr && kept->generation != 0 ? &kept->format : nullptr);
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
    auto entry = std::make_shared<const message_entry>(pattern);
    catalog& c = the_catalog();
    std::unique_lock<std::shared_mutex> lock(c.mutex);
    set_version(c.messages[message_name(component, key)], locale.name(), std::move(entry));
    c.generation.fetch_add(1, std::memory_order_release);
}

void MessageCatalog::load(std::istream& in, const std::string& source_name)
{
    std::vector<detail::catalog_entry> entries = detail::parse_catalog(in, source_name);
    std::vector<std::shared_ptr<const message_entry>> made;
    made.reserve(entries.size());
    for (auto& entry : entries)
        made.push_back(std::make_shared<const message_entry>(std::move(entry.pattern)));
    // Built aside, then swapped in, so that a failure leaves the catalog as it was.
    catalog& c = the_catalog();
    std::unique_lock<std::shared_mutex> lock(c.mutex);
    auto merged = c.messages;
    for (std::size_t i = 0; i < entries.size(); ++i)
        set_version(merged[message_name(entries[i].component, entries[i].key)], entries[i].locale,
                    std::move(made[i]));
    c.messages.swap(merged);
    c.generation.fetch_add(1, std::memory_order_release);
}

void MessageCatalog::load_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw catalog_error(path + ": cannot open the catalog file");
    load(in, path);
}

}} // namespace fl::i18n
