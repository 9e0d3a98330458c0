// The layer's children after their handles close, and the exit codes TerminateProcess gave them.
// Internal to the layer.
#pragma once

#include "zrpal/base/types.hpp"

namespace zrpal { namespace detail {

// Starts the reaper thread, once per process (again in a forked child): a thread with every signal
// blocked that waits for the children whose handles closed while they ran, reaps each as it ends
// and closes its descriptor. It holds no lock while it waits and is never joined: at exit it simply
// ends with the process. False with the last error set when the thread cannot be started (the
// layer then works without it). Allocates the first time; takes no lock and never waits (a second
// thread that calls it while the first starts the reaper returns at once).
bool start_reaper() noexcept;

// CloseHandle of a child's process descriptor `fd`: reaps the child when it has ended and closes
// `fd`; otherwise hands `fd` to the reaper thread, or closes it when the reaper is not running in
// this process or already watches as many children as it can (1024). Never allocates; takes no
// lock; never waits; async-signal-safe.
void release_child(int fd) noexcept;

// Remembers that TerminateProcess ended the child `pid` with `code`; false when every record is in
// use (256). Never allocates; takes no lock; async-signal-safe.
bool remember_termination(int pid, DWORD code) noexcept;
// The code remembered for `pid`, if any.
bool remembered_termination(int pid, DWORD* code) noexcept;
// Forgets the record of `pid` (the child was reaped, or was not killed after all).
void forget_termination(int pid) noexcept;

}} // namespace zrpal::detail
