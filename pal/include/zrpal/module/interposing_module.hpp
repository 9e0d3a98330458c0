// A library that serves a function of the whole process by interposing it (a heap that defines
// malloc, for instance), found among the modules that are already loaded.
#pragma once

#include "zrpal/module/module.hpp"

namespace zrpal {

// The handle of the loaded module whose soname (or path) is `soname`, as GetModuleHandleA gives it,
// provided that the process's definition of `symbol` (the one the global lookup order binds every
// module's calls to) is that module's own. Stands in for LoadLibraryA of a library that only works
// when it interposes: unlike LoadLibraryA, it never loads the module, because a library loaded
// now cannot take over calls that are already bound. The module keeps the reference this call
// takes, so it is never unloaded.
// Failure: NULL, last error ERROR_MOD_NOT_FOUND when no such module is loaded (or either argument
// is null), ERROR_PROC_NOT_FOUND when the process's `symbol` is not the module's, or is not
// defined at all.
// May allocate (in the dynamic loader); takes the dynamic loader's locks; not async-signal-safe.
HMODULE load_interposing_module(LPCSTR soname, LPCSTR symbol) noexcept;

} // namespace zrpal
