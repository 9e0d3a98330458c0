#include "fl/process/iopipe_error.hpp"

#include <system_error>

namespace foundation { namespace core { namespace process {

iopipe_error::iopipe_error(const std::string& message)
    : std::ios_base::failure(message, std::make_error_code(std::io_errc::stream))
{
}
iopipe_error::~iopipe_error() = default;

iopipe_read_error::iopipe_read_error(const std::string& message) : iopipe_error(message) {}
iopipe_read_error::~iopipe_read_error() = default;

iopipe_write_error::iopipe_write_error(const std::string& message) : iopipe_error(message) {}
iopipe_write_error::~iopipe_write_error() = default;

iopipe_close_error::iopipe_close_error(const std::string& message) : iopipe_error(message) {}
iopipe_close_error::~iopipe_close_error() = default;

}}} // namespace foundation::core::process
