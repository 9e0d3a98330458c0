// Ending the process at once.
#pragma once

#include "fl/export.hpp"

namespace foundation { namespace core { namespace app {

// Ends the process with exit code `code`: no static destructors, no atexit handlers, no flushing of
// streams. A non-zero code whose low byte is zero exits with 1 (exit codes keep 8 bits on Linux).
[[noreturn]] FL_CORE_API void fast_exit(int code);

}}} // namespace foundation::core::app
