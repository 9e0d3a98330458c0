// Readable type names: compiler-decorated names undecorated, and the type of the exception in flight.
#pragma once

#include <string>

#include "fl/export.hpp"

namespace foundation { namespace core { namespace diag {

namespace detail {

// The readable form of the decorated `name` (as std::type_info::name() gives it, or a decorated
// function symbol), cut to 1023 characters. A null or empty `name`: std::invalid_argument "<null>"
// when `throw_on_error`, else "". A name that cannot be undecorated: std::invalid_argument carrying
// the name when `throw_on_error`, else the name unchanged. Thread-safe and
// takes no lock; allocates.
FL_CORE_API std::string demangle_typeid_name(const char* name, bool throw_on_error);

} // namespace detail

// Inside a handler, the readable type name of the exception being handled (without a class-key,
// e.g. "std::out_of_range"); null outside any handler or for an exception without C++ type
// information. The text stays valid for the life of the process, also after the module that
// defines the type is unloaded (when memory for a copy runs out, a static text saying so stands in).
// Never throws, takes no lock; allocates the first time it names a type.
FL_CORE_API const char* unknown_exception_name() noexcept;

}}} // namespace foundation::core::diag
