#include "pool_free_list.hpp"

#include <cstddef>
#include <functional>

namespace foundation { namespace core { namespace mem { namespace name_this_to_work_around_gdb_bug {

namespace {

void*& next_of(void* chunk) noexcept
{
    return *static_cast<void**>(chunk);
}

} // namespace

void* merge_free_lists(void* first, void* second) noexcept
{
    const std::less<void*> lower;
    void* head  = nullptr;
    void** tail = &head;
    // Selections rather than branches: in a free list freed in random order, which side comes next
    // cannot be predicted.
    while (first != nullptr && second != nullptr) {
        const bool from_first = lower(first, second);
        void* const taken     = from_first ? first : second;
        void* const after     = next_of(taken);
        *tail                 = taken;
        tail                  = &next_of(taken);
        first                 = from_first ? after : first;
        second                = from_first ? second : after;
    }
    *tail = first != nullptr ? first : second;
    return head;
}

void* sort_free_list(void* first) noexcept
{
    // runs[i] is null or a sorted run of 2^i nodes; a higher slot holds nodes taken earlier. A list
    // held in memory has fewer than 2^64 nodes.
    constexpr std::size_t slots = 64;
    void* runs[slots]           = {};
    std::size_t used            = 0;
    while (first != nullptr) {
        void* run     = first;
        first         = next_of(first);
        next_of(run)  = nullptr;
        std::size_t i = 0;
        for (; i < used && runs[i] != nullptr; ++i) {
            run     = merge_free_lists(runs[i], run);
            runs[i] = nullptr;
        }
        if (i == used)
            ++used;
        runs[i] = run;
    }
    void* sorted = nullptr;
    for (std::size_t i = 0; i < used; ++i)
        if (runs[i] != nullptr)
            sorted = merge_free_lists(runs[i], sorted);
    return sorted;
}

}}}} // namespace foundation::core::mem::name_this_to_work_around_gdb_bug
