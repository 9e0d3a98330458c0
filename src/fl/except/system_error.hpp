// Failed operating-system calls, thrown the library's way.
#pragma once

#include <boost/system/error_code.hpp>

namespace foundation { namespace core { namespace except { namespace detail {

// The error category of the platform layer's codes (the values of GetLastError()). Its message for a
// code says what failed, also where the system's own text for the same number would mislead (a
// missing procedure is not "Package not installed"); its default error conditions are the generic
// ones, so codes compare equal to boost::system::errc values. Never allocates; never throws.
const boost::system::error_category& layer_category() noexcept;

// The layer's code `code` (a value of GetLastError()) as an error code of layer_category(). Never
// allocates; never throws.
inline boost::system::error_code layer_error(unsigned int code) noexcept
{
    return boost::system::error_code(static_cast<int>(code), layer_category());
}

// Throws boost::system::system_error of layer_error(code) with `what` as its text: what() is
// "<what>: <message>". Throws std::bad_alloc when that cannot be built.
[[noreturn]] void throw_layer_error(unsigned int code, const char* what);

// Throws detail::AnonymousInternalException<boost::system::system_error> built from the calling
// thread's last error (GetLastError()) in the layer's category, with `function` (the fully qualified
// name of the failing function) as its text: what() is "<function>: <message>". Throws
// std::bad_alloc when that cannot be built.
[[noreturn]] void throw_last_system_error(const char* function);

}}}} // namespace foundation::core::except::detail
