// What is known about how a child process ended.
#pragma once

#include <boost/variant/variant.hpp>

namespace foundation { namespace core { namespace process { namespace detail {

// No end has been observed.
struct unknown {};

// The child ended with this exit code.
struct exited {
    unsigned int code;
};

// The child was ended by a signal; never produced by the launch here, and treated like `exited`
// everywhere (its code is read as the exit code).
struct signaled {
    int code;
};

// `exited` and `signaled` count as observed.
using exit_status = boost::variant<unknown, exited, signaled>;

}}}} // namespace foundation::core::process::detail
