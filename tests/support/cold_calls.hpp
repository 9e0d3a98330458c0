// The cold case of a promise such as "never allocates": the first call in the process and the
// first call on a new thread. A test program that includes this compiles counting_allocator.cpp
// into itself. Allocations are counted on every thread of the process while the calls run.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "counting_allocator.hpp"

namespace zrfl_test {

// Runs `calls` on a thread that has done nothing else yet; returns the allocations made meanwhile.
template <class Calls>
int allocations_on_a_new_thread(Calls calls)
{
    std::atomic<int> step{0};
    std::thread thread([&] {
        while (step.load() != 1)
            std::this_thread::yield();
        calls();
        step = 2;
    });
    int allocations = -1;
    {
        const counting_allocations count;
        step = 1;
        while (step.load() != 2)
            std::this_thread::yield();
        allocations = count.allocations();
    }
    thread.join();
    return allocations;
}

// Child program (a death test in the threadsafe style, which runs the test alone in a new
// process): runs `calls`, writes "allocations=<n>" to standard error and exits with 0 when n is 0,
// else with 1.
template <class Calls>
[[noreturn]] void exit_with_allocations_of(Calls calls)
{
    int allocations = -1;
    {
        const counting_allocations count;
        calls();
        allocations = count.allocations();
    }
    std::fprintf(stderr, "allocations=%d\n", allocations);
    std::_Exit(allocations == 0 ? 0 : 1);
}

} // namespace zrfl_test
