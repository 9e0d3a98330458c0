// Events.
#pragma once

#include "zrpal/base/security_attributes.hpp"
#include "zrpal/base/types.hpp"

// Makes an unnamed event: an eventfd, close-on-exec, holding 1 when `initially_set` and 0 otherwise;
// `attributes->bInheritHandle` sets its inherit flag (see handle_table.hpp). Reproduces CreateEventA
// for what the layer's overlapped operations need: an event to put in an OVERLAPPED record and to
// close with CloseHandle. Not reproduced: named events (`name` not null gives null with
// ERROR_NOT_SUPPORTED), and `manual_reset`, which is accepted and not used (nothing here waits on
// or signals an event). Null with the last error set (EMFILE, ENFILE, ENOMEM) on failure.
// Allocates only when an inheritable event makes the handle table grow; takes no lock.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, BOOL initially_set,
                    LPCSTR name) noexcept;
