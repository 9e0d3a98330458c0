// The error of a malformed error identifier.
#pragma once

#include <stdexcept>
#include <string>

#include "fl/export.hpp"

namespace foundation { namespace core { namespace except {

// A rejected error identifier; what() is the identifier itself, unchanged (up to its first NUL
// byte, as any C string).
class FL_CORE_API InvalidErrorID : public std::runtime_error {
public:
    explicit InvalidErrorID(const std::string& id);
    InvalidErrorID(const InvalidErrorID& other) noexcept;
    InvalidErrorID(InvalidErrorID&& other) noexcept;
    InvalidErrorID& operator=(const InvalidErrorID& other) noexcept;
    InvalidErrorID& operator=(InvalidErrorID&& other) noexcept;
    ~InvalidErrorID() override;
};

}}} // namespace foundation::core::except
