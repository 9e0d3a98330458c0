// The process's environment and standard handles.
#pragma once

#include "zrpal/base/types.hpp"

// Identifiers of the standard handles for GetStdHandle (the Windows values).
constexpr DWORD STD_INPUT_HANDLE  = static_cast<DWORD>(-10);
constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
constexpr DWORD STD_ERROR_HANDLE  = static_cast<DWORD>(-12);

// Returns the handle of standard input, output or error (descriptors 0, 1 and 2, see handle.hpp),
// whether or not the descriptor is open; any other `which` gives INVALID_HANDLE_VALUE with
// ERROR_INVALID_PARAMETER. Reproduces GetStdHandle. Never allocates; takes no lock;
// async-signal-safe.
HANDLE GetStdHandle(DWORD which) noexcept;

// Sets the environment variable `name` to `value` (setenv, replacing a value it had), or removes it
// when `value` is empty (unsetenv; removing an unset variable succeeds). Reproduces _putenv_s of the
// Windows C runtime: 0 on success, else an errno value, also stored as the last error: EINVAL for a
// null `name` or `value`, an empty `name` or one holding '='; ENOMEM when the copy cannot be made.
// Setting allocates (the C library copies the text); removing does not. Takes the C library's
// environment lock; a thread reading the environment meanwhile (getenv, read_environment, the
// texts they returned) races with the change, as POSIX says of setenv and unsetenv: change it only
// while no other thread may read it.
int _putenv_s(const char* name, const char* value) noexcept;

namespace zrpal {

// The value of the environment variable `name`, or null when it is unset or the process runs with
// raised privileges (set-user-ID, set-group-ID or file capabilities), in which case the environment
// is not trusted. The text belongs to the environment: it stays valid until the variable is changed.
// A null `name` gives null. Never allocates; takes no lock (but races with a concurrent setenv, as
// every reader of the environment does).
const char* read_environment(const char* name) noexcept;

// The process environment as the C library holds it: an array of "name=value" texts ending with a
// null entry, or null when the process has no environment. Reproduces the narrow environment array
// of the Windows C runtime (`_environ`), not GetEnvironmentStrings: nothing is copied, and the
// array and its texts stay valid only until the environment is next changed. Unlike
// read_environment it gives the environment also to a process with raised privileges: it is for
// handing the environment on to a child, not for the library to trust. Never allocates; takes no
// lock (but races with a concurrent setenv, as every reader of the environment does).
const char* const* environment_entries() noexcept;

} // namespace zrpal
