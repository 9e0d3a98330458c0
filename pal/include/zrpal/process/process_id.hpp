// Process identifiers.
#pragma once

// The calling process's id (getpid). Never fails, never allocates, takes no lock,
// async-signal-safe.
int _getpid() noexcept;
