// A module's entry point: the reasons the loader calls it for, and the process event a module
// observes on Linux instead of a process-ending detach.
#pragma once

#include "zrpal/base/types.hpp"

using HINSTANCE = void*;

constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;
constexpr DWORD DLL_THREAD_ATTACH  = 2;
constexpr DWORD DLL_THREAD_DETACH  = 3;

namespace zrpal {

// Runs `handler` in the child of every later fork() of the process, before fork() returns there
// (pthread_atfork). Windows has no fork: this is the layer's own function. The handler must be
// async-signal-safe. Returns FALSE and sets the last error (ERROR_NOT_ENOUGH_MEMORY) when the
// handler cannot be registered. Allocates (the C library's handler list); takes the C library's
// fork-handler lock.
BOOL register_fork_child_handler(void (*handler)());

} // namespace zrpal
