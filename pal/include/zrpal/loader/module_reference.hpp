// References on a loaded module, so that it stays loaded while a thread runs its code.
#pragma once

#include "zrpal/base/types.hpp"

namespace zrpal {

// An opaque reference on a loaded module; null is no reference.
using module_reference = void*;

// A new reference on the module that holds `address` (dladdr, then dlopen of that module with
// RTLD_NOLOAD, which loads nothing and only counts a reference). Reproduces the reference part of
// GetModuleHandleExA with GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS; there is no handle value to
// compare with other functions. Returns null and sets the last error (ERROR_INVALID_PARAMETER)
// when no loaded module holds the address (the main program counts as a module). Allocates (the
// loader's own bookkeeping); takes the loader's lock.
module_reference acquire_module_reference(const void* address) noexcept;

// Gives back a reference from acquire_module_reference (dlclose); null does nothing. Returns FALSE
// and sets the last error (ERROR_INVALID_HANDLE) when the loader refuses it. Takes the loader's
// lock. With the library linked -z nodelete, the module is never unmapped.
BOOL release_module_reference(module_reference reference) noexcept;

} // namespace zrpal
