/*
 * Turns catalog text into a list of entries and checks message patterns with ICU. parse_catalog()
 * goes line by line and carries the component and locale of the last section header over to the
 * messages below it. A message text is trimmed, unescaped, converted to UTF-16 and then parsed as
 * a pattern, in that order, before it joins the result. The first problem throws, so a caller gets
 * either the whole list or nothing.
 */
#include "catalog_file.hpp"

#include <istream>
#include <set>
#include <stdexcept>
#include <tuple>

#include <unicode/msgfmt.h>
#include <unicode/ustring.h>

#include "zri18n/locale.hpp"
#include "zri18n/message_catalog.hpp"

namespace fl { namespace i18n { namespace detail {

namespace {

constexpr const char* blanks = " \t";

std::string trim(const std::string& text)
{
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return std::string();
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

bool is_key_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
}

bool is_component_char(char c)
{
    // The two bounds together reject non-ASCII bytes whether char is signed (they are negative) or
    // unsigned (they are above 0x7F).
    return c > ' ' && c < 0x7F && c != '[' && c != ']';
}

// Throws catalog_error for one line. It keeps a reference to the source name, so it must not
// outlive that string.
class line_error {
public:
    line_error(const std::string& source, std::size_t line) : m_source(source), m_line(line) {}
    [[noreturn]] void operator()(const std::string& problem) const
    {
        throw catalog_error(m_source + ":" + std::to_string(m_line) + ": " + problem);
    }

private:
    const std::string& m_source;
    std::size_t m_line;
};

std::u16string strict_utf8_to_utf16(const std::string& text, const line_error& fail)
{
    // UTF-16 never needs more units than UTF-8 has bytes, so the input's size is room enough. A
    // two-byte character gives one unit, and the resize below drops the spare one.
    std::u16string result(text.size(), u'\0');
    int32_t length    = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(result.data(), static_cast<int32_t>(result.size()), &length, text.data(),
                  static_cast<int32_t>(text.size()), &status);
    if (status == U_MEMORY_ALLOCATION_ERROR)
        throw std::bad_alloc();
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING)
        fail("the text is not valid UTF-8");
    result.resize(static_cast<std::size_t>(length));
    return result;
}

std::string unescape(const std::string& text, const line_error& fail)
{
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            result += text[i];
            continue;
        }
        // Steps onto the escaped character, so a second backslash is used up here and cannot start
        // another escape: the three characters \\n give a backslash and an 'n', not a line feed.
        if (++i == text.size())
            fail("the text ends in a lone '\\'");
        switch (text[i]) {
        case 'n':
            result += '\n';
            break;
        case 't':
            result += '\t';
            break;
        case '\\':
            result += '\\';
            break;
        default:
            fail(std::string("unknown escape '\\") + text[i] + "'");
        }
    }
    return result;
}

} // namespace

std::string pattern_problem(const std::u16string& pattern)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    const icu::UnicodeString text(pattern.data(), static_cast<int32_t>(pattern.size()));
    // Built only for its status: the constructor parses the pattern, and on a syntax error `where`
    // receives the offset to report.
    const icu::MessageFormat format(text, icu::Locale::getRoot(), where, status);
    if (status == U_MEMORY_ALLOCATION_ERROR)
        throw std::bad_alloc();
    if (U_FAILURE(status))
        return std::string("invalid message pattern (") + u_errorName(status) + " at offset " +
               std::to_string(where.offset) + ")";
    return std::string();
}

std::vector<catalog_entry> parse_catalog(std::istream& in, const std::string& source)
{
    std::vector<catalog_entry> entries;
    // Spans all sections and holds canonical locale names, so a message repeated in a reopened
    // section, or under [x de-CH] after [x de_CH], counts as a duplicate.
    std::set<std::tuple<std::string, std::string, std::string>> seen;
    std::string component, locale;
    bool in_section = false;
    std::string raw;
    for (std::size_t number = 1; std::getline(in, raw); ++number) {
        const line_error fail(source, number);
        if (number == 1 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0)
            raw.erase(0, 3); // the UTF-8 byte-order mark
        // std::getline splits at '\n' only and trim() does not remove '\r', so the rest of a CRLF
        // line end has to go here.
        if (!raw.empty() && raw.back() == '\r')
            raw.pop_back();
        if (raw.find('\0') != std::string::npos)
            fail("NUL byte in the line");
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            if (line.back() != ']')
                fail("a section header must end with ']'");
            // The line has at least two characters here, since a lone '[' fails the check above.
            // "[fl:core de_CH]" gives gap 7, the component "fl:core" and the name "de_CH". Without
            // a blank, gap is npos and the name stays empty, which selects the root locale.
            const std::string inner = trim(line.substr(1, line.size() - 2));
            const auto gap          = inner.find_first_of(blanks);
            component               = inner.substr(0, gap);
            const std::string name  = gap == std::string::npos ? std::string() : trim(inner.substr(gap));
            if (component.empty())
                fail("a section header needs a component");
            for (char c : component) {
                if (!is_component_char(c))
                    fail("invalid character in the component \"" + component + "\"");
            }
            if (name.find_first_of(blanks) != std::string::npos)
                fail("a section header holds a component and at most one locale");
            try {
                locale = ZrLocale(name).name();
            } catch (const std::invalid_argument&) {
                fail("invalid locale \"" + name + "\"");
            }
            in_section = true;
            continue;
        }
        std::size_t end = 0;
        while (end < line.size() && is_key_char(line[end]))
            ++end;
        if (end == 0)
            fail("expected a key or a section header");
        const std::string key  = line.substr(0, end);
        const std::string rest = trim(line.substr(end));
        if (rest.empty() || rest[0] != '=')
            fail("expected '=' after the key \"" + key + "\"");
        if (!in_section)
            fail("message \"" + key + "\" before the first section header");
        // Trimming comes before unescaping, so a \t or \n escape at either end of the text
        // survives.
        std::u16string pattern    = strict_utf8_to_utf16(unescape(trim(rest.substr(1)), fail), fail);
        const std::string problem = pattern_problem(pattern);
        if (!problem.empty())
            fail(problem);
        if (!seen.emplace(component, key, locale).second)
            fail("duplicate message \"" + key + "\" in this section");
        entries.push_back(catalog_entry{component, key, locale, std::move(pattern)});
    }
    // The loop ends at the end of the input and on a failed read alike. Without this test a read
    // error would pass for a shorter, complete catalog.
    if (in.bad())
        throw catalog_error(source + ": read error");
    return entries;
}

}}} // namespace fl::i18n::detail
