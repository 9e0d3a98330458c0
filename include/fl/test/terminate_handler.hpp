// Test mode of abnormal termination and the guard of internal checks.
//
// A test that wants to see a terminate() happen without the process ending puts a
// terminate_handler on the stack of the testing thread; terminate() then throws an object of its
// own (derived from nothing, so handlers for std::exception do not catch it), which the test
// recognises in a catch-all handler with terminate_handled():
//
//     foundation::core::test::terminate_handler guard;
//     try { code_that_fails(); } catch (...) {
//     EXPECT_TRUE(foundation::core::test::terminate_handled("boom")); }
#pragma once

#include <string>

#include "fl/export.hpp"

namespace foundation { namespace core { namespace test {

// Puts the calling thread in test mode for its lifetime. One per thread at a time: a second one on
// the same thread, or destroying one whose mode was cleared otherwise, ends the process with abort().
class FL_CORE_API terminate_handler {
public:
    // Builds the termination handler if needed (what that throws leaves this call).
    terminate_handler();
    ~terminate_handler();
    terminate_handler(const terminate_handler&)            = delete;
    terminate_handler& operator=(const terminate_handler&) = delete;
};

// Inside a catch handler: true when the exception being handled is the test-mode termination
// exception; any other exception leaves this call, rethrown unchanged. False when no exception is
// being handled.
FL_CORE_API bool terminate_handled();
// As above, but true only when the exception's message equals `message` exactly.
FL_CORE_API bool terminate_handled(const std::string& message);

}}} // namespace foundation::core::test

// The guard of the library's internal checks: a failed check calls terminate() only when this
// returns true, which it always does.
extern "C" FL_CORE_API bool fl_diag_terminate();
