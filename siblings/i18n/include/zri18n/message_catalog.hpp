// The message catalog: message texts per component, key and locale, read from catalog files or
// registered in code, with the argument values of an identifier filled into their placeholders.
//
// Catalog files are UTF-8 text (a byte-order mark at the start is skipped), one entry a line:
//   # a comment (also blank lines)
//   [<component>]            messages of the root locale (the fallback of every locale)
//   [<component> <locale>]   messages of that locale, e.g. [fl:core de_CH]
//   <key> = <text>           a message; keys are letters, digits, '_', '.' and '-'
// Blanks around the key, the '=' and the text are ignored; the text may hold \n, \t and \\.
// Texts are ICU message patterns: {0}, {1}, ... stand for the identifier's arguments, and
// {0,number} or {0,number,integer} format an integer argument in the locale's way.
#pragma once

#include <iosfwd>
#include <stdexcept>
#include <string>

#include "zri18n/config.hpp"
#include "zri18n/locale.hpp"
#include "zrresource_core/msg_id.hpp"

namespace fl { namespace i18n {

// A catalog file or registered message that cannot be used: "<source>:<line>: <problem>" for
// files and streams, "<component>/<key>: <problem>" for messages registered in code.
class ZRI18N_API catalog_error : public std::runtime_error {
public:
    explicit catalog_error(const std::string& what);
    ~catalog_error() override;
};

// A lookup of an identifier that the catalog does not hold in any locale of the lookup's chain:
// "no message \"<key>\" in component \"<component>\"".
class ZRI18N_API unknown_message : public std::runtime_error {
public:
    unknown_message(const std::string& component, const std::string& key);
    ~unknown_message() override;
};

// The process-wide catalog. Every operation is thread-safe (one reader/writer lock; lookups share
// it, and a thread that looks up the message of its previous lookup again, with the catalog
// unchanged meanwhile, takes none) and allocates. Lookups keep the formats they parse for the next ones, per
// message and formatting locale: at most 4 locales per message and 8 formats not in use per locale, so that
// the memory kept is bounded by the messages registered, whatever locales callers ask for.
class ZRI18N_API MessageCatalog {
public:
    // The text of the message `id` names, in `locale`: the message of the locale itself, else of
    // its parents ("de_CH", then "de"), else of the root locale, with the argument values of `id`
    // filled in and numbers formatted for `locale`. Throws unknown_message when no locale of that
    // chain has the message, catalog_error when the arguments do not fit the pattern: it uses an
    // argument that `id` does not have ({2} of an identifier with two arguments), or an argument of
    // another kind than its format asks for (text for {0,number}). Arguments that the pattern does
    // not use are ignored.
    static std::u16string get_message(const resource_core::BaseMsgID& id, const ZrLocale& locale);

    // Registers (or replaces) the message `key` of `component` for `locale` (empty: root).
    // Throws catalog_error when `pattern` is not a valid message pattern.
    static void add_message(const std::string& component, const std::string& key, const ZrLocale& locale,
                            const std::u16string& pattern);

    // Reads every message of the catalog file at `path` (format above). All or nothing: on
    // catalog_error (a missing or unreadable file, or a malformed line, named with its line
    // number) the catalog is left as it was.
    static void load_file(const std::string& path);

    // The same for text read from `in`; `source_name` names it in errors.
    static void load(std::istream& in, const std::string& source_name);
};

}} // namespace fl::i18n
