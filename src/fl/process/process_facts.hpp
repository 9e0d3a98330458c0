// Facts about a process that children and the calling process share: the working-set size, and the
// path of the calling process's executable.
#pragma once

#include <cstdint>
#include <string>

#include "zrpal/windows.hpp"

namespace foundation { namespace core { namespace sysdep { namespace windows {

// The current working-set size of process `pid` in bytes: the process opened with all access and
// its memory counters read. Throws boost::system::system_error with the system's message alone
// (and the throw location "fl/process/windows/process_impl") when the process cannot be opened,
// its counters cannot be read or its handle cannot be closed.
std::uint64_t compute_working_set_size(std::uint32_t pid);

// How the module file name is asked for (GetModuleFileNameW, or a stand-in in tests).
using module_file_name_query = DWORD (*)(HMODULE module, LPWSTR buffer, DWORD size);

// The executable's path as `query` gives it for the null module, as UTF-16: asked with room for 4096
// code units and, when that was cut, once more with room for 8192. A zero result fails with the last
// error of that call, a path cut at 8192 with ERROR_INSUFFICIENT_BUFFER: boost::system::system_error
// with the system's message alone (and the throw location "fl/process/windows/process_impl").
// Throws std::bad_alloc.
std::u16string absolute_path_from(module_file_name_query query);

// absolute_path_from(GetModuleFileNameW).
std::u16string this_process_absolute_path_impl();

}}}} // namespace foundation::core::sysdep::windows
