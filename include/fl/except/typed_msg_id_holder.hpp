// TypedMsgIDHolder: the holder of a typed message identifier, of which this library offers only
// the exception for an empty holder. Nothing in the library throws it.
#pragma once

#include <exception>

#include "fl/export.hpp"

namespace foundation { namespace core { namespace except {

class TypedMsgIDHolder {
public:
    // Thrown by the readers of an empty typed holder.
    class FL_CORE_API EmptyTypedMsgIDHolder : public std::exception {
    public:
        EmptyTypedMsgIDHolder() noexcept;
        EmptyTypedMsgIDHolder(const EmptyTypedMsgIDHolder& other) noexcept;
        EmptyTypedMsgIDHolder(EmptyTypedMsgIDHolder&& other) noexcept;
        EmptyTypedMsgIDHolder& operator=(const EmptyTypedMsgIDHolder& other) noexcept;
        EmptyTypedMsgIDHolder& operator=(EmptyTypedMsgIDHolder&& other) noexcept;
        ~EmptyTypedMsgIDHolder() override;

        // "TypedMsgIDHolder object is empty!\n", a static text.
        const char* what() const noexcept override;
    };
};

}}} // namespace foundation::core::except
