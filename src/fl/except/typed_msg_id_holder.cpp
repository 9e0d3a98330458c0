/*
 * Defines the exception type for an empty TypedMsgIDHolder, with defaulted copying and moving and
 * one fixed text.
 */
#include "fl/except/typed_msg_id_holder.hpp"

namespace foundation { namespace core { namespace except {

using Empty = TypedMsgIDHolder::EmptyTypedMsgIDHolder;

Empty::EmptyTypedMsgIDHolder() noexcept                                   = default;
Empty::EmptyTypedMsgIDHolder(const EmptyTypedMsgIDHolder& other) noexcept = default;
Empty::EmptyTypedMsgIDHolder(EmptyTypedMsgIDHolder&& other) noexcept      = default;
Empty& Empty::operator=(const EmptyTypedMsgIDHolder& other) noexcept      = default;
Empty& Empty::operator=(EmptyTypedMsgIDHolder&& other) noexcept           = default;
Empty::~EmptyTypedMsgIDHolder()                                           = default;

const char* Empty::what() const noexcept
{
    // A string literal, so the pointer stays valid after the exception is gone; the newline
    // belongs to the text.
    return "TypedMsgIDHolder object is empty!\n";
}

}}} // namespace foundation::core::except
