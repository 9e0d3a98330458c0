// How a context copies a process environment.
#pragma once

#include "fl/process/context.hpp"

namespace foundation { namespace core { namespace process { namespace detail {

// Adds the entries of a null-terminated array of "name=value" texts (null: none) to `environment`,
// in array order: each is split at its first '=', an entry without '=' gives an empty value, and
// an entry whose name is already present is dropped. Throws std::bad_alloc (entries added so far
// stay).
void copy_environment(const char* const* entries, context::environment_type& environment);

}}}} // namespace foundation::core::process::detail
