#include "fl/app/fast_exit.hpp"

#include <cstdlib>

#include "zrpal/windows.hpp"

namespace foundation { namespace core { namespace app {

void fast_exit(int code)
{
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    std::_Exit(1); // not reached: the calling process always ends above
}

}}} // namespace foundation::core::app
