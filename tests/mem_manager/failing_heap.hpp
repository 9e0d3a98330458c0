// This program's heap, which fails on request: the scalar operator new (which calls the new handler
// on failure, as the standard one does) and, outside sanitizer builds, malloc, calloc and realloc.
// A sanitizer serves the array forms itself: allocate with the scalar form to see a failure.
// Compiled with ZRFL_FAILING_HEAP_NEW_ONLY, only operator new is this program's.
#pragma once

namespace zrfl_test {

// Where a test stores what it allocates, so that the compiler cannot elide the allocation.
extern char* volatile kept_block;

// The allocations the calling thread made so far (operator new, and malloc, calloc and realloc
// where they are this program's).
int allocations_on_this_thread() noexcept;
// From now on every allocation fails (not the C allocator's with ZRFL_FAILING_HEAP_NEW_ONLY), on every thread
// (operator new through the new handler).
void fail_every_allocation() noexcept;
// The `n`th operator new of the calling thread from now (0: the next one) fails once; the handler
// is then called, and a later retry of that allocation succeeds. -1: none.
void fail_nth_new_on_this_thread(int n) noexcept;

} // namespace zrfl_test
