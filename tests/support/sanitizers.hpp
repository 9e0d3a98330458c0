// Which sanitizer the test program was built with. ThreadSanitizer reports every unlock by a thread
// that does not own the lock, also where the lock handles that misuse safely, so tests of that
// misuse are left out under it.
#pragma once

namespace zrfl_test {

#if defined(__SANITIZE_THREAD__)
constexpr bool under_thread_sanitizer = true;
#else
constexpr bool under_thread_sanitizer  = false;
#endif

#if defined(__SANITIZE_ADDRESS__)
constexpr bool under_address_sanitizer = true;
#else
constexpr bool under_address_sanitizer = false;
#endif

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool under_any_sanitizer = true;
#else
constexpr bool under_any_sanitizer     = false;
#endif

} // namespace zrfl_test
