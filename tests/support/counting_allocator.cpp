/*
 * Replaces the program's global allocation functions so that tests can count allocations or make
 * them fail. The guard objects only switch flags, which the replaced functions read on each call.
 * Counting state is shared by the whole process, so a second counting object resets the first
 * one's count, and the end of either stops counting for both.
 */
#include "counting_allocator.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

#include "libc_heap.hpp"

namespace {

std::atomic<bool> counting{false};
std::atomic<int> counted{0};
// Per thread, so other threads can still allocate while this one is made to fail.
thread_local bool failing = false;

} // namespace

namespace zrfl_test {

counting_allocations::counting_allocations() noexcept
{
    // Zeroed before counting starts; the other order could wipe out an allocation just counted on
    // another thread.
    counted  = 0;
    counting = true;
}

counting_allocations::~counting_allocations()
{
    counting = false;
}

int counting_allocations::allocations() const noexcept
{
    return counted.load();
}

failing_allocations::failing_allocations() noexcept
{
    failing = true;
}

failing_allocations::~failing_allocations()
{
    failing = false;
}

} // namespace zrfl_test

// The C allocator is counted too, except under a sanitizer (see libc_heap.hpp).
#if ZRFL_TEST_OWNS_MALLOC
extern "C" {
__attribute__((visibility("default"))) void* malloc(std::size_t size)
{
    if (counting.load(std::memory_order_relaxed))
        ++counted;
    // Calling malloc here would recurse without end.
    return __libc_malloc(size);
}

__attribute__((visibility("default"))) void* calloc(std::size_t count, std::size_t size)
{
    if (counting.load(std::memory_order_relaxed))
        ++counted;
    return __libc_calloc(count, size);
}

__attribute__((visibility("default"))) void* realloc(void* p, std::size_t size)
{
    if (counting.load(std::memory_order_relaxed))
        ++counted;
    return __libc_realloc(p, size);
}
}
#endif

void* operator new(std::size_t size)
{
    if (failing)
        throw std::bad_alloc();
    if (counting.load(std::memory_order_relaxed))
        ++counted;
    // malloc(0) may return null, which would look like exhaustion here, so a request for 0 bytes
    // asks for 1.
    if (void* p = std::malloc(size != 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    return operator new(size);
}

// The non-throwing forms too: the sanitizers' runtimes define them on their own, so that without
// these their blocks would reach the free above.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    // Going through the throwing form keeps counting and forced failure in effect; a forced
    // failure comes back as null.
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return operator new(size, std::nothrow);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
