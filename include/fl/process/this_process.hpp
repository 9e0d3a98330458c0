// Facts about the calling process, as process objects tell them about a child.
#pragma once

#include <cstdint>
#include <string>

#include "fl/export.hpp"

namespace foundation { namespace core { namespace process { namespace this_process {

// The process id, as the parent knows it. Never fails; takes no lock.
FL_CORE_API std::int64_t id() noexcept;

// The full path of the executable file, as UTF-16. Throws boost::system::system_error with the
// system's message when the path cannot be read (buffer too small for a path of 8192 or more code
// units), std::bad_alloc. Keeps no state, takes no lock.
FL_CORE_API std::u16string absolute_path();

// The current working-set size in bytes. Throws boost::system::system_error with the system's
// message when the process's counters cannot be read. Keeps no state, takes no lock.
FL_CORE_API std::uint64_t working_set_size();

}}}} // namespace foundation::core::process::this_process
