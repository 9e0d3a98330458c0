// Text for an attached debugger.
#pragma once

#include "zrpal/base/types.hpp"

// Hands `text` (a NUL-terminated string; null writes nothing) to the debugger. Reproduces: the text
// reaches whoever debugs the process, and nothing happens when nobody does. On Linux "a debugger"
// is a tracer (the TracerPid line of /proc/self/status is not 0): the text goes to standard error
// with write(2), as it stands (no line end is added). Without a tracer it is dropped. Does not
// reproduce: the system-wide debug-output buffer for other processes. While a hook is set (see
// zrpal::set_debug_output_hook) the text goes to the hook instead, tracer or not. Never allocates;
// takes no lock; async-signal-safe apart from a hook.
void OutputDebugStringA(LPCSTR text) noexcept;

namespace zrpal {

using debug_output_hook = void (*)(const char* text);

// Makes OutputDebugStringA call `hook` with every text instead of checking for a tracer; a null
// hook restores the default. Returns the previous hook. For tests. Thread-safe (one atomic
// exchange); never allocates.
debug_output_hook set_debug_output_hook(debug_output_hook hook) noexcept;

// True when a tracer is attached (the TracerPid line of /proc/self/status is not 0). The answer is
// kept for 5 milliseconds of the monotonic clock, so the file is read at most about every 5 ms
// however often the question comes (a tracer that attaches or leaves is seen within that time).
// Never allocates; takes no lock (one atomic word); async-signal-safe.
bool tracer_attached() noexcept;

} // namespace zrpal
