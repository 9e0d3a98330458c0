#include "fl/process/process_error.hpp"

namespace foundation { namespace core { namespace process {

process_bad_user::process_bad_user(const std::string& message) : std::runtime_error(message) {}
process_bad_user::~process_bad_user() = default;

process_init_error::process_init_error(const std::string& message)
    : std::runtime_error("An error occurred while initializing child process: " + message)
{
}
process_init_error::~process_init_error() = default;

process_kill_error::process_kill_error(const std::string& message)
    : std::runtime_error("An error occurred while trying to kill child process: " + message)
{
}
process_kill_error::~process_kill_error() = default;

}}} // namespace foundation::core::process
