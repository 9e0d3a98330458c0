// For test programs that define malloc, calloc and realloc themselves: glibc's own entry points,
// which serve the blocks (so that its free releases them). A sanitizer owns malloc itself: such
// definitions are made only where ZRFL_TEST_OWNS_MALLOC is 1. Definitions must be exported from the
// program (the tests build with hidden visibility), so that the libraries' calls bind to them too.
#pragma once

#include <cstddef>

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define ZRFL_TEST_OWNS_MALLOC 1
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
}
#else
#define ZRFL_TEST_OWNS_MALLOC 0
#endif
