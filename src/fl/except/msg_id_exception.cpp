/*
 * Gives exceptions identified by a message ID their user-facing text and their error ID. The text
 * is looked up in the message catalog when asked for, from whatever GetMsgID() returns. Of the two
 * get_error_id overloads, one checks a ready string and the other builds the string from a message
 * ID.
 */
#include "fl/except/exception.hpp"

#include "fl/except/anonymous_internal_exception.hpp"
#include "fl/except/error_id.hpp"
#include "fl/except/error_id_grammar.hpp"
#include "zri18n/locale.hpp"
#include "zri18n/message_catalog.hpp"
#include "zrresource_core/msg_id.hpp"

namespace foundation { namespace core { namespace except {

IMsgIDException::IMsgIDException() noexcept                             = default;
IMsgIDException::IMsgIDException(const IMsgIDException& other) noexcept = default;
// The named parameter is an lvalue here, so the base is copied, not moved from.
IMsgIDException::IMsgIDException(IMsgIDException&& other) noexcept : IUserException(other) {}
IMsgIDException& IMsgIDException::operator=(const IMsgIDException& other) noexcept
{
    if (this != &other)
        IUserException::operator=(other);
    return *this;
}
IMsgIDException& IMsgIDException::operator=(IMsgIDException&& other) noexcept
{
    return *this = static_cast<const IMsgIDException&>(other);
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
    // This one component is shortened: with key "12" it gives "VELDAR:12". Any other is kept, so
    // "ABC" gives "ABC:12".
    const bool legacy            = component == "VELDAR:legacy_two_part";
    return (legacy ? std::string("VELDAR") : component) + ":" + key;
}

}}} // namespace foundation::core::except
