// Failed operating-system calls, thrown the library's way.
#pragma once

namespace foundation { namespace core { namespace except { namespace detail {

// Throws detail::AnonymousInternalException<boost::system::system_error> built from the calling
// thread's last error (GetLastError()) in Boost's system category, with `function` (the fully
// qualified name of the failing function) as its text: what() is "<function>: <message>".
// Throws std::bad_alloc when that cannot be built.
[[noreturn]] void throw_last_system_error(const char* function);

}}}} // namespace foundation::core::except::detail
