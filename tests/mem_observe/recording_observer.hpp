// Observers for the tests of the allocation-observer administration.
#pragma once

#include <atomic>
#include <bitset>
#include <stdexcept>

#include "fl/mem/mobserver.hpp"

namespace zrfl_test {

using foundation::core::mem::MObserverBase;

// Counts what it receives, per operation slot (0 connect ... 9 free_post), and remembers the
// arguments of the last event. Any thread; allocates nothing.
class recording_observer : public MObserverBase {
public:
    enum slot {
        connect_slot,
        disconnect_slot,
        malloc_pre_slot,
        malloc_post_slot,
        calloc_pre_slot,
        calloc_post_slot,
        realloc_pre_slot,
        realloc_post_slot,
        free_pre_slot,
        free_post_slot,
        slots
    };

    void connect() override { ++calls[connect_slot]; }
    void disconnect() override { ++calls[disconnect_slot]; }
    void malloc_pre(const tevEventArgs& args) override { seen(malloc_pre_slot, args); }
    void malloc_post(const tevEventArgs& args) override { seen(malloc_post_slot, args); }
    void calloc_pre(const tevEventArgs& args) override { seen(calloc_pre_slot, args); }
    void calloc_post(const tevEventArgs& args) override { seen(calloc_post_slot, args); }
    void realloc_pre(const tevEventArgs& args) override { seen(realloc_pre_slot, args); }
    void realloc_post(const tevEventArgs& args) override { seen(realloc_post_slot, args); }
    void free_pre(const tevEventArgs& args) override { seen(free_pre_slot, args); }
    void free_post(const tevEventArgs& args) override { seen(free_post_slot, args); }
    ~recording_observer() override { alive = 0; }

    // Asks for stacks on its own behalf.
    void ask_for_stacks(const std::bitset<4>& kinds) { collect_stacks(kinds, *this); }
    // Asks for stacks on behalf of no observer.
    static void ask_for_stacks_anonymously(const std::bitset<4>& kinds) { collect_stacks(kinds); }

    int events() const
    {
        int total = 0;
        for (int s = malloc_pre_slot; s < slots; ++s)
            total += calls[s].load();
        return total;
    }

    std::atomic<int> calls[slots] = {};
    std::atomic<const tevEventArgs*> last_args{nullptr};
    // 0x600d while alive: an event delivered to a destroyed observer is counted as such.
    std::atomic<unsigned> alive{0x600d};
    std::atomic<int> after_destruction{0};

private:
    void seen(slot s, const tevEventArgs& args)
    {
        if (alive.load() != 0x600d)
            ++after_destruction;
        ++calls[s];
        last_args = &args;
    }
};

// Throws from every event operation.
class throwing_observer : public MObserverBase {
public:
    void malloc_pre(const tevEventArgs&) override { throw std::runtime_error("observer"); }
    void malloc_post(const tevEventArgs&) override { throw 1; }
    void free_pre(const tevEventArgs&) override { throw std::runtime_error("observer"); }
};

} // namespace zrfl_test
