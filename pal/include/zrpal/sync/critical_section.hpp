// Critical sections: re-entrant, exclusive locks of the threads of one process.
//
// Reproduced: a thread that owns a section enters it again at once and must leave it as often as
// it entered it; entering blocks without time-out while another thread owns it; trying never blocks;
// no fairness. A section may be initialised on zero-filled or uninitialised memory.
// Not reproduced: spin counts and debug information; a section cannot be shared between processes.
// Unlike the Windows original, leaving a section the calling thread does not own changes nothing
// (last error ERROR_NOT_OWNER) instead of corrupting it.
//
// None of these functions allocates; each takes only the section it is given.
#pragma once

#include "zrpal/base/types.hpp"

// Opaque to its users: the layer keeps a recursive mutex of the system in this storage.
struct CRITICAL_SECTION {
    alignas(8) unsigned char opaque_[40];
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

static_assert(sizeof(CRITICAL_SECTION) == 40, "a Windows x64 critical section takes 40 bytes");
static_assert(alignof(CRITICAL_SECTION) <= 8, "fits 8-byte aligned storage");

// Makes `section` an unowned critical section. Never fails.
void InitializeCriticalSection(LPCRITICAL_SECTION section) noexcept;

// Ends the life of an unowned `section`; it must be initialised again before any further use.
void DeleteCriticalSection(LPCRITICAL_SECTION section) noexcept;

// Blocks until the calling thread owns `section`; returns at once when it already does.
void EnterCriticalSection(LPCRITICAL_SECTION section) noexcept;

// TRUE when the calling thread now owns `section` (also when it already did); FALSE, without
// blocking, when another thread owns it.
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) noexcept;

// Undoes one successful enter by the owning thread; the last one releases the section. By a thread
// that does not own it: no effect, last error ERROR_NOT_OWNER.
void LeaveCriticalSection(LPCRITICAL_SECTION section) noexcept;
