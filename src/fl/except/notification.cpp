/*
 * Collects message IDs in the order they are pushed and turns them into localized text on demand.
 * Each text lookup goes through operator[], so a bad index or an empty holder ends in an exception
 * there. Both format overloads write one line per message by way of getMessage.
 */
#include "fl/except/notification.hpp"

#include <ostream>
#include <stdexcept>
#include <utility>

#include <boost/exception/enable_current_exception.hpp>

#include "fl/io/uostream.hpp"
#include "zri18n/convert.hpp"
#include "zri18n/locale.hpp"
#include "zri18n/message_catalog.hpp"

namespace foundation { namespace core { namespace except {

Notification::Notification() noexcept                 = default;
Notification::Notification(const Notification& other) = default;
Notification::Notification(Notification&& other) noexcept : messages_(std::move(other.messages_)) {}
Notification::~Notification() = default;

void Notification::push_back(const resource_core::GenericMsgIDHolder& holder)
{
    messages_.push_back(holder);
}

std::size_t Notification::size() const noexcept
{
    return messages_.size();
}

bool Notification::empty() const noexcept
{
    return messages_.empty();
}

Notification::operator bool() const noexcept
{
    return !messages_.empty();
}

Notification::const_iterator Notification::begin() const noexcept
{
    return messages_.begin();
}

Notification::const_iterator Notification::end() const noexcept
{
    return messages_.end();
}

const resource_core::BaseMsgID& Notification::operator[](std::size_t i) const
{
    if (i >= messages_.size())
        throw std::out_of_range("invalid vector<T> subscript");
    // A holder may be empty, as push_back stores it unchecked, so the pointer is tested before the
    // dereference. enable_current_exception lets boost::current_exception copy the exception for
    // another thread.
    const resource_core::BaseMsgID* id = messages_[i].get();
    if (!id)
        throw boost::enable_current_exception(resource_core::GenericMsgIDHolder::EmptyGenericMsgIDHolder());
    return *id;
}

std::u16string Notification::getMessage(std::size_t i) const
{
    const resource_core::BaseMsgID& id = (*this)[i];
    return fl::i18n::MessageCatalog::get_message(id, fl::i18n::ZrLocale::global());
}

void Notification::format(std::ostream& os) const
{
    // An empty holder at index 2 makes getMessage throw after the lines for 0 and 1 are already
    // written and flushed.
    for (std::size_t i = 0; i < messages_.size(); ++i)
        os << fl::i18n::to_string(getMessage(i)) << std::endl;
}

void Notification::format(io::uostream& os) const
{
    for (std::size_t i = 0; i < messages_.size(); ++i)
        os << getMessage(i) << std::endl;
}

}}} // namespace foundation::core::except
