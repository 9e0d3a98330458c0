#include "fl/except/system_error.hpp"

#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include "fl/except/anonymous_internal_exception.hpp"
#include "zrpal/windows.hpp"

namespace foundation { namespace core { namespace except { namespace detail {

void throw_last_system_error(const char* function)
{
    const boost::system::error_category& category = boost::system::system_category();
    const boost::system::error_code code(static_cast<int>(GetLastError()), category);
    throw AnonymousInternalException<boost::system::system_error>(
        boost::system::system_error(code, function));
}

}}}} // namespace foundation::core::except::detail
