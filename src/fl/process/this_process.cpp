#include "fl/process/this_process.hpp"

#include "fl/process/process_facts.hpp"

namespace foundation { namespace core { namespace process { namespace this_process {

std::int64_t id() noexcept
{
    return static_cast<std::int64_t>(GetCurrentProcessId());
}

std::u16string absolute_path()
{
    return core::sysdep::windows::this_process_absolute_path_impl();
}

std::uint64_t working_set_size()
{
    return core::sysdep::windows::compute_working_set_size(GetCurrentProcessId());
}

}}}} // namespace foundation::core::process::this_process
