// Internal links between the termination handler and its test mode (fl/test/terminate_handler.hpp).
#pragma once

#include <string>

namespace foundation { namespace core { namespace diag { namespace detail {

// The calling thread's test flag: while set, terminate() throws its test-mode exception instead of
// ending the process (when no exception is propagating). Never allocates.
bool& terminate_test_flag() noexcept;

// Builds the termination handler if needed; when that fails, the process ends with the runtime's
// assertion "exception during abnormal termination".
void build_terminate_handler() noexcept;

// Inside a catch handler: rethrows the exception being handled; true when it is the test-mode
// termination exception (and, with `message` non-null, its message equals *message); any other
// exception leaves this call. False when no exception is being handled.
bool handling_terminate_exception(const std::string* message);

}}}} // namespace foundation::core::diag::detail
