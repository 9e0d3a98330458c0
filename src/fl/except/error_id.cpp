#include "fl/except/error_id.hpp"

#include "fl/except/error_id_grammar.hpp"

namespace foundation { namespace core { namespace except {

InvalidErrorID::InvalidErrorID(const std::string& id) : std::runtime_error(id) {}
InvalidErrorID::InvalidErrorID(const InvalidErrorID& other) noexcept = default;
InvalidErrorID::InvalidErrorID(InvalidErrorID&& other) noexcept : std::runtime_error(other) {}
InvalidErrorID& InvalidErrorID::operator=(const InvalidErrorID& other) noexcept = default;
InvalidErrorID& InvalidErrorID::operator=(InvalidErrorID&& other) noexcept
{
    std::runtime_error::operator=(other);
    return *this;
}
InvalidErrorID::~InvalidErrorID() = default;

namespace detail {

namespace {

bool is_letter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_segment_char(char c)
{
    return is_letter(c) || (c >= '0' && c <= '9') || c == '_';
}

} // namespace

bool is_error_id(const std::string& text) noexcept
{
    std::size_t i        = 0;
    std::size_t segments = 0;
    for (;;) {
        if (i == text.size() || !is_letter(text[i]))
            return false;
        ++i;
        while (i < text.size() && is_segment_char(text[i]))
            ++i;
        ++segments;
        if (i == text.size())
            return segments >= 2;
        if (text[i] != ':')
            return false;
        ++i;
    }
}

} // namespace detail

}}} // namespace foundation::core::except
