#include "process/launch_plan.hpp"

#include <cerrno>

#include "zrpal/base/last_error.hpp"

namespace zrpal { namespace detail {

void split_command_line(const char*, std::string* storage, std::size_t* count)
{
    storage->clear();
    *count = 0;
}

launch_plan::~launch_plan() = default;

bool launch_plan::build(LPCSTR, LPCSTR, BOOL, DWORD, LPVOID, LPCSTR, const STARTUPINFOA*) noexcept
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return false;
}

int apply_in_child(const launch_plan&) noexcept
{
    return ENOSYS;
}

int exec_in_child(const launch_plan&) noexcept
{
    return ENOSYS;
}

}} // namespace zrpal::detail
