/*
 * Replaces the scalar operator new and, where the build allows, the C allocator with versions that
 * can be told to fail. A process-wide flag makes every one of them fail, while a per-thread
 * countdown makes one operator new fail. operator new asks new_fails about both, then takes its
 * memory from malloc, so where malloc is replaced too, one successful new adds two to the thread's
 * count.
 */
#include "failing_heap.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

#include "libc_heap.hpp"

namespace {

std::atomic<bool> every_allocation_fails{false};
thread_local int news_before_failure = -1;
thread_local int allocations         = 0;

bool new_fails() noexcept
{
    ++allocations;
    if (every_allocation_fails.load(std::memory_order_relaxed))
        return true;
    if (news_before_failure < 0)
        return false;
    // The value before the decrement is compared: with 2, two calls pass, the third fails and
    // leaves -1, which switches the countdown off.
    return news_before_failure-- == 0;
}

} // namespace

namespace zrfl_test {

char* volatile kept_block = nullptr;

int allocations_on_this_thread() noexcept
{
    return allocations;
}

void fail_every_allocation() noexcept
{
    every_allocation_fails = true;
}

void fail_nth_new_on_this_thread(int n) noexcept
{
    news_before_failure = n;
}

} // namespace zrfl_test

// The C allocator fails too, except under a sanitizer (see libc_heap.hpp) and in a program that
// leaves it to the memory-event library (ZRFL_FAILING_HEAP_NEW_ONLY).
#if ZRFL_TEST_OWNS_MALLOC && !defined(ZRFL_FAILING_HEAP_NEW_ONLY)
extern "C" {
__attribute__((visibility("default"))) void* malloc(std::size_t size)
{
    ++allocations;
    if (every_allocation_fails.load(std::memory_order_relaxed)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}

__attribute__((visibility("default"))) void* calloc(std::size_t count, std::size_t size)
{
    ++allocations;
    if (every_allocation_fails.load(std::memory_order_relaxed)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_calloc(count, size);
}

__attribute__((visibility("default"))) void* realloc(void* p, std::size_t size)
{
    ++allocations;
    if (every_allocation_fails.load(std::memory_order_relaxed)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_realloc(p, size);
}
}
#endif

void* operator new(std::size_t size)
{
    // A handler that returns leads to another attempt, which is counted again. While every
    // allocation fails, only a null handler, or one that throws or ends the process, gets out of
    // this loop.
    for (;;) {
        if (!new_fails()) {
            if (void* p = std::malloc(size != 0 ? size : 1))
                return p;
        }
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr)
            throw std::bad_alloc();
        handler();
    }
}

// The runtime's array forms forward to these; a sanitizer's do not.
void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
