// Whether a process descriptor's process has ended, without reaping it. Internal to the layer.
#pragma once

#include <signal.h>

namespace zrpal { namespace detail {

enum class process_exit {
    running,       // a child of this process, still running
    running_other, // another process (not a child to wait for), still running
    ended,         // a child of this process that has ended: `*info` holds how
    not_child,     // ended, but not a child to wait for (another's, or reaped elsewhere); last error ECHILD
    failed,        // not a process descriptor (ERROR_INVALID_HANDLE) or another error; last error set
};

// Looks at the process `fd` names (waitid with WNOWAIT, then poll for one that is not a child).
// Never allocates; takes no lock; async-signal-safe.
process_exit probe_exit(int fd, siginfo_t* info) noexcept;

}} // namespace zrpal::detail
