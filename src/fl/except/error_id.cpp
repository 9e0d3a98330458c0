#include "fl/except/error_id.hpp"

#include "fl/except/anonymous_internal_exception.hpp"
#include "fl/except/error_id_grammar.hpp"
#include "fl/except/exception.hpp"
#include "zri18n/locale.hpp"
#include "zri18n/message_catalog.hpp"
#include "zrresource_core/msg_id.hpp"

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

// --- IMsgIDException -------------------------------------------------------------------------

IMsgIDException::IMsgIDException() noexcept                             = default;
IMsgIDException::IMsgIDException(const IMsgIDException& other) noexcept = default;
IMsgIDException::IMsgIDException(IMsgIDException&& other) noexcept : IUserException(other) {}
IMsgIDException& IMsgIDException::operator=(const IMsgIDException& other) noexcept = default;
IMsgIDException& IMsgIDException::operator=(IMsgIDException&& other) noexcept
{
    IUserException::operator=(other);
    return *this;
}
IMsgIDException::~IMsgIDException() noexcept = default;

std::u16string IMsgIDException::GetUnicodeMessageTxt() const
{
    const fl::i18n::ZrLocale& locale = fl::i18n::ZrLocale::global();
    return fl::i18n::MessageCatalog::get_message(GetMsgID(), locale);
}

std::string IMsgIDException::get_error_id(const std::string& id) const
{
    if (!detail::is_error_id(id))
        throw detail::AnonymousInternalException<InvalidErrorID>(InvalidErrorID(id));
    return id;
}

std::string IMsgIDException::get_error_id(const resource_core::BaseMsgID& id) const
{
    const std::string& component = id.component();
    const std::string& key       = id.key();
    const bool legacy            = component == "VELDAR:legacy_two_part";
    return (legacy ? std::string("VELDAR") : component) + ":" + key;
}

std::string IUserException::GetMessageTxt() const
{
    return convert_str(GetUnicodeMessageTxt());
}

}}} // namespace foundation::core::except
