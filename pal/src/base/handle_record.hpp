// The handle table's entry points for the layer's creators of handles. Internal to the layer.
#pragma once

namespace zrpal { namespace detail {

// Records the inherit flag of `fd`, a descriptor just opened by the layer, with the identity of its
// object. False with the last error set (ERROR_NOT_ENOUGH_MEMORY, ERROR_NOT_SUPPORTED beyond the
// table, the errno of fstat) when an inheritable descriptor cannot be recorded; a descriptor that is
// not inheritable needs no entry and is never refused. Allocates only as the table grows; takes no
// lock.
bool record_handle(int fd, bool inherit) noexcept;

// Records `fd`, a process descriptor just opened for a child the layer started, as that child's
// handle: not inheritable, and CloseHandle of it reaps the child (see handle_table.hpp). False with
// the last error set as for record_handle. Allocates only as the table grows; takes no lock.
bool record_child(int fd) noexcept;

// Forgets `fd`'s entry; call it before the descriptor is closed. Never allocates; takes no lock;
// async-signal-safe.
void forget_handle(int fd) noexcept;

}} // namespace zrpal::detail
