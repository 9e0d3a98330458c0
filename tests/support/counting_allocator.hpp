// The test program's global operator new (and, outside sanitizer builds, malloc, calloc and
// realloc) counts the allocations made while a counting_allocations object lives, on any thread,
// and operator new fails on a thread while a failing_allocations object of that thread lives.
// A test program that includes this compiles counting_allocator.cpp into itself.
#pragma once

namespace zrfl_test {

class counting_allocations {
public:
    counting_allocations() noexcept;
    ~counting_allocations();
    counting_allocations(const counting_allocations&)            = delete;
    counting_allocations& operator=(const counting_allocations&) = delete;

    // The allocations counted since construction.
    int allocations() const noexcept;
};

// While one lives, operator new on the creating thread throws std::bad_alloc (and counts nothing).
class failing_allocations {
public:
    failing_allocations() noexcept;
    ~failing_allocations();
    failing_allocations(const failing_allocations&)            = delete;
    failing_allocations& operator=(const failing_allocations&) = delete;
};

} // namespace zrfl_test
