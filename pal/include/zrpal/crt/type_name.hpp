// Type names of the C++ runtime: the decorated name of the exception being handled, and the
// readable form of a decorated name.
#pragma once

namespace zrpal {

// The decorated name (as std::type_info::name() gives it, e.g. "St12out_of_range") of the type of
// the exception that the calling thread's innermost active handler is handling; null outside any
// handler. Only for exceptions of C++ throw expressions. The text belongs to the module that defines the type
// and lives only as long as that module stays loaded: copy it to keep it. Reproduces what a handler can learn
// of the type, not the record of the exception. Never allocates, takes no lock.
const char* current_exception_type_name() noexcept;

// The readable form of the decorated type or function name `name` ("St12out_of_range" gives
// "std::out_of_range", "i" gives "int", "_ZN3foo3barEv" gives "foo::bar()"), whole, in memory
// from std::malloc that the caller releases with std::free. Null for a null or undecorable `name`
// and when memory runs out; `*out_of_memory`, when given, tells the last case from the others.
// Allocates; takes no lock (the runtime's demangler keeps no shared state).
char* demangle_name(const char* name, bool* out_of_memory = nullptr) noexcept;

} // namespace zrpal
