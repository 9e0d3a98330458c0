// The runtime library's assertion report and the settings that choose where it goes.
//
// On Linux there is no assertion dialog and no fault reporter: the report always goes to standard
// error. The settings are kept as state of the layer and reported back, so that callers can tell
// which output they selected.
#pragma once

#include "zrpal/base/types.hpp"

// Output modes of _set_error_mode.
constexpr int _OUT_TO_DEFAULT = 0;
constexpr int _OUT_TO_STDERR  = 1;
constexpr int _OUT_TO_MSGBOX  = 2;
// Asks _set_error_mode for the current mode without changing it.
constexpr int _REPORT_ERRMODE = 3;

// Flags of _set_abort_behavior.
constexpr unsigned int _WRITE_ABORT_MSG  = 0x1;
constexpr unsigned int _CALL_REPORTFAULT = 0x2;

// Selects where the assertion report goes (_OUT_TO_DEFAULT, _OUT_TO_STDERR or _OUT_TO_MSGBOX) and
// returns the previous mode; _REPORT_ERRMODE returns the current mode unchanged. Any other value:
// -1, ERROR_INVALID_PARAMETER, mode unchanged. The mode starts as _OUT_TO_DEFAULT. Reproduces the
// state only: every mode writes to standard error, since Linux has no dialog. Atomic, takes no
// lock, never allocates, async-signal-safe.
int _set_error_mode(int mode) noexcept;

// Sets the abort flags selected by `mask` to their values in `flags` and returns the previous
// flags. The flags start as _WRITE_ABORT_MSG | _CALL_REPORTFAULT. Reproduces the state only:
// abort() behaves the same whatever the flags (no message box, no fault report). Atomic, takes no
// lock, never allocates, async-signal-safe.
unsigned int _set_abort_behavior(unsigned int flags, unsigned int mask) noexcept;

// The failed assertion report: writes "Assertion failed: <message>, file <file>, line <line>\n"
// (each text converted to UTF-8 and cut to 4095 bytes; a null or unconvertible text is written as
// empty) to standard error with one write(2), then ends the process with abort(). Reproduces the
// standard-error form of the report in every error mode. Never returns, never allocates, takes no
// lock, async-signal-safe.
[[noreturn]] void _wassert(const WCHAR* message, const WCHAR* file, unsigned int line) noexcept;
