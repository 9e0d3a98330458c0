// lazy_instance's promises in their cold case: get() allocates nothing of its own (first call in
// the process, first call on a new thread, building or built), and a construction under way holds
// up no other holder.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "../support/cold_calls.hpp"
#include "fl/diag/lazy_instance.hpp"

namespace {

using foundation::core::diag::detail::lazy_instance;

struct plain_object {
    int value = 3;
};

void get_building_and_built(lazy_instance<plain_object>& idle, lazy_instance<plain_object>& ready)
{
    if (idle.get().value != 3 || ready.get().value != 3 || &idle.get() != &idle.get())
        std::abort();
}

TEST(LazyInstanceColdCase, GetAllocatesNothingOnANewThread)
{
    lazy_instance<plain_object> idle;
    lazy_instance<plain_object> ready;
    ready.get();
    EXPECT_EQ(zrfl_test::allocations_on_a_new_thread([&] { get_building_and_built(idle, ready); }), 0);
}

TEST(LazyInstanceColdCase, GetAllocatesNothingFirstInTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(zrfl_test::exit_with_allocations_of([] {
                    lazy_instance<plain_object> idle;
                    lazy_instance<plain_object> other;
                    get_building_and_built(idle, other);
                }),
                ::testing::ExitedWithCode(0), "allocations=0");
}

std::atomic<bool> stalled_construction_started{false};
std::atomic<bool> stalled_construction_may_end{false};

struct stalled_object {
    stalled_object()
    {
        stalled_construction_started = true;
        while (!stalled_construction_may_end)
            std::this_thread::yield();
    }
};

TEST(LazyInstanceColdCase, AConstructionUnderWayHoldsUpNoOtherHolder)
{
    stalled_construction_started = false;
    stalled_construction_may_end = false;
    lazy_instance<stalled_object> stalled;
    lazy_instance<plain_object> other;
    std::thread builder([&] { stalled.get(); });
    while (!stalled_construction_started)
        std::this_thread::yield();

    std::atomic<bool> other_built{false};
    std::thread first_caller([&] {
        other.get();
        other_built = true;
    });
    // Bounded, so that a holder that waits for the other one fails instead of hanging.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!other_built && std::chrono::steady_clock::now() < give_up)
        std::this_thread::yield();
    const bool built_meanwhile   = other_built;
    stalled_construction_may_end = true;
    builder.join();
    first_caller.join();
    EXPECT_TRUE(built_meanwhile) << "a construction under way held up another holder";
}

} // namespace
