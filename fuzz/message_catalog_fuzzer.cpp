// Feeds arbitrary text to the catalog-file reader: it either loads, or fails with a catalog_error
// naming the source and a line that exists; a failed load changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "fuzz_check.hpp"
#include "zri18n/message_catalog.hpp"

using zrfl_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using fl::i18n::MessageCatalog;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream in(text);
    try {
        MessageCatalog::load(in, "fuzz");
    } catch (const fl::i18n::catalog_error& error) {
        const std::string message = error.what();
        check(message.compare(0, 5, "fuzz:") == 0);
        const std::size_t line = std::strtoul(message.c_str() + 5, nullptr, 10);
        std::size_t lines      = 1;
        for (char c : text)
            lines += c == '\n';
        check(line >= 1 && line <= lines);
        return 0;
    }
    // Whatever loaded can be looked up without surprises: every lookup gives a text or says why.
    try {
        MessageCatalog::get_message(resource_core::BaseMsgID("fuzz", "k", {std::int64_t{7}}),
                                    fl::i18n::ZrLocale("de"));
    } catch (const fl::i18n::unknown_message&) {
    } catch (const fl::i18n::catalog_error&) {
    }
    return 0;
}
