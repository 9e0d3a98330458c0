// safe_mutex's "no member allocates", in its cold case.
#include <gtest/gtest.h>

#include "../support/cold_calls.hpp"
#include "fl/diag/windows/safe_mutex.hpp"

namespace {

using foundation::core::diag::windows::safe_mutex;

// Every member, re-entered; and, given one, a try_lock refused because another thread owns it.
void use_every_member(safe_mutex* owned_elsewhere)
{
    safe_mutex mutex;
    mutex.lock();
    mutex.lock();
    const bool again = mutex.try_lock();
    mutex.unlock();
    mutex.unlock();
    if (again)
        mutex.unlock();
    if ((owned_elsewhere && owned_elsewhere->try_lock()) || mutex.native_handle() == nullptr)
        std::abort();
}

TEST(SafeMutexColdCase, NoMemberAllocatesOnANewThread)
{
    safe_mutex owned;
    owned.lock();
    EXPECT_EQ(zrfl_test::allocations_on_a_new_thread([&] { use_every_member(&owned); }), 0);
    owned.unlock();
}

TEST(SafeMutexColdCase, NoMemberAllocatesFirstInTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(zrfl_test::exit_with_allocations_of([] { use_every_member(nullptr); }),
                ::testing::ExitedWithCode(0), "allocations=0");
}

} // namespace
