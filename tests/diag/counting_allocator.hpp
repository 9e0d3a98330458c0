// The test program's global operator new (and, outside sanitizer builds, malloc, calloc and
// realloc) counts the allocations made while a counting_allocations object lives, on any thread.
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

} // namespace zrfl_test
