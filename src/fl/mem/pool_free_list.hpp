// Ordering the free list of a pool of chunks.
#pragma once

namespace foundation { namespace core { namespace mem { namespace name_this_to_work_around_gdb_bug {

// A free list is a singly linked list of chunks: the first word of each chunk points to the next
// one, null ends it. None of these functions allocates, takes a lock or throws; each uses a bounded
// amount of stack.

// Merges two lists sorted by ascending address into one and returns its head: the lower address
// first, and on equal addresses the node of `second` first.
void* merge_free_lists(void* first, void* second) noexcept;

// Sorts the list by ascending address and returns its new head, in O(n log n) steps: a bottom-up
// merge of runs of 1, 2, 4... nodes, each merge taking the earlier run as `first`. Gives the order of
// sort_free_list_by_halves.
void* sort_free_list(void* first) noexcept;

// The same order by a merge sort of halves: split after the middle node (a cursor that moves by two
// nodes while another moves by one), sort both halves, merge them. Its depth is log2 of the length,
// but every level walks the list again; it is kept as the reference the bottom-up form is measured
// and checked against.
inline void* sort_free_list_by_halves(void* first) noexcept
{
    const auto next_of = [](void* chunk) -> void*& { return *static_cast<void**>(chunk); };
    if (first == nullptr || next_of(first) == nullptr)
        return first;
    void* middle = first;
    for (void* ahead = next_of(first); ahead != nullptr && next_of(ahead) != nullptr;
         ahead       = next_of(next_of(ahead)))
        middle = next_of(middle);
    void* const second = next_of(middle);
    next_of(middle)    = nullptr;
    return merge_free_lists(sort_free_list_by_halves(first), sort_free_list_by_halves(second));
}

}}}} // namespace foundation::core::mem::name_this_to_work_around_gdb_bug
