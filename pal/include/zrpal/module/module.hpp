// Loaded modules: the executable and the shared objects of the process.
//
// A module handle (`HMODULE`) is the module's base address, the lowest address of its image (where
// its ELF header is mapped), as on Windows; the executable's handle is its own base address. Module
// file names are the paths the dynamic loader recorded ('/'-separated); the executable's is the
// target of /proc/self/exe. A handle taken with GetModuleHandleExA without
// GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT holds a reference on a shared object (it cannot be
// unloaded) until FreeLibrary drops it.
//
// "kernel32.dll" names the module that holds this platform layer: GetProcAddress on it finds the
// layer's own system functions by name (GetThreadDescription, SetThreadDescription) as well as the
// module's dynamic exports.
//
// Modules that can never be unloaded (the executable, what it needs at start, objects linked with
// -z nodelete, the vDSO) need no references: handles to them cost no call into the loader.
//
// All functions take the layer's module-list lock (a mutex held only while the list is read or
// rebuilt); calls that take or drop references, and the first lookup of an export, also take the
// dynamic loader's locks. The list is rebuilt, which allocates, when the loader's set of modules
// changed since it was last read. None of them is async-signal-safe.
#pragma once

#include "zrpal/base/types.hpp"

using INT_PTR   = std::intptr_t;
using HMODULE   = void*;
using HINSTANCE = HMODULE;
using FARPROC   = INT_PTR (*)();

constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_PIN                = 0x1;
constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT = 0x2;
constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS       = 0x4;

// The handle of a loaded module: for a null `name`, the executable; else the module whose file name
// (the part after the last '/') or full path equals `name`, or "kernel32.dll" (see above). Adds no
// reference. Not found: NULL, last error ERROR_MOD_NOT_FOUND.
HMODULE GetModuleHandleA(LPCSTR name) noexcept;

// With GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, `name` is an address and the result the module that
// holds it (an address in a mapped segment of its image); else as GetModuleHandleA. Adds a reference
// unless GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT; GET_MODULE_HANDLE_EX_FLAG_PIN makes the
// module permanent. Failure: FALSE and *module = NULL, last error ERROR_MOD_NOT_FOUND (no module) or
// ERROR_INVALID_PARAMETER (null `module`, or both PIN and UNCHANGED_REFCOUNT).
BOOL GetModuleHandleExA(DWORD flags, LPCSTR name, HMODULE* module) noexcept;

// Copies the file name of `module` (NULL: the executable) into `buffer`, cut to `size - 1`
// characters, always terminated when `size` > 0. Returns the number of characters copied without the
// terminator; when the name was cut, returns `size` with last error ERROR_INSUFFICIENT_BUFFER.
// A handle that is not the base address of a loaded module: 0, last error ERROR_MOD_NOT_FOUND.
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) noexcept;

// The file name of `module` as UTF-16 text, converted from the UTF-8 path. Reproduces
// GetModuleFileNameW with the cut of GetModuleFileNameA: the name goes into `buffer`, cut to fit in
// `size` code units with the terminator (after the last whole character that fits), always
// terminated when `size` > 0; returns the number of code units copied without the terminator; when
// the name was cut, returns `size` with last error ERROR_INSUFFICIENT_BUFFER (also for a null
// `buffer` or a zero `size`, which return 0). The last error is left alone on success.
//   NULL    the executable, read afresh from /proc/self/exe (the kernel's text: an executable
//           deleted since it started ends in " (deleted)"); takes no lock, and never allocates:
//           async-signal-safe. A failing read gives 0 with its errno (ERROR_FILE_NOT_FOUND when
//           /proc is not mounted).
//   others  the name GetModuleFileNameA gives, with its lock, its allocation and its errors.
// A path that is not valid UTF-8 gives 0 with ERROR_NO_UNICODE_TRANSLATION: nothing is substituted.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) noexcept;

// The address of the exported symbol `name` (case-sensitive) defined in `module` itself, function or
// variable; a symbol that resolves into another module does not count. Ordinals are not supported.
// Each answer is remembered for as long as the module stays loaded. The answer is read from the
// module's own dynamic symbol table in memory, without calling into the dynamic loader and without
// malloc (it is kept in the layer's reserved arena), so that a signal handler may ask; only a symbol
// the loader must compute (an indirect function, a thread-local) or a module without hash tables is
// asked of the loader (dlopen, dlsym), which may allocate. Takes the module-list lock; a signal
// handler that interrupted its own thread inside the list gets ERROR_MOD_NOT_FOUND at once.
// Not found: NULL, last error ERROR_PROC_NOT_FOUND; an unknown module: NULL, ERROR_MOD_NOT_FOUND.
FARPROC GetProcAddress(HMODULE module, LPCSTR name) noexcept;

// Drops one reference that GetModuleHandleExA added to `module`; the module may be unloaded when it
// held the last one. The executable and "kernel32.dll" hold no references: TRUE, no effect. Unknown
// module: FALSE, last error ERROR_MOD_NOT_FOUND.
BOOL FreeLibrary(HMODULE module) noexcept;

namespace zrpal {

// `address` as the function pointer type F: the conversion a caller of GetProcAddress makes, without
// the compiler's warning about casts between unrelated function types (void(*)() converts to any).
template <class F>
F function_cast(FARPROC address) noexcept
{
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(address));
}

// The other way round: a function as the FARPROC that GetProcAddress gives.
template <class F>
FARPROC to_farproc(F function) noexcept
{
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

} // namespace zrpal
