/*
 * Appends the line feed in a member string, whose storage can serve again for the next record,
 * before one debugger call.
 */
#include "fl/log/debug_output_backend.hpp"

#include "zrpal/windows.hpp"

namespace foundation { namespace core { namespace log { namespace internal {

void debug_output_backend::consume(const boost::log::record_view&, const string_type& formatted)
{
    line_.assign(formatted);
    line_ += '\n';
    OutputDebugStringA(line_.c_str());
}

}}}} // namespace foundation::core::log::internal
