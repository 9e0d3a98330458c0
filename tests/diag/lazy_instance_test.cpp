#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

#include "fl/diag/lazy_instance.hpp"

namespace {

using foundation::core::diag::detail::lazy_instance;

// Holders are constant-initialised and register no destructor.
struct probe {
    int value = 7;
};
static_assert(std::is_trivially_destructible_v<lazy_instance<probe>>);
[[maybe_unused]] constexpr lazy_instance<probe> constant_initialised_holder;

// A one-shot gate that threads wait at until a test opens it.
class gate {
public:
    void open()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        open_ = true;
        opened_.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> guard(mutex_);
        opened_.wait(guard, [this] { return open_; });
    }
    void close()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        open_ = false;
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

std::atomic<int> racing_constructions{0};

struct racing_object {
    racing_object()
    {
        ++racing_constructions;
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // let the others arrive and spin
    }
};

TEST(LazyInstance, ThreadsRacingAnIdleHolderShareOneConstruction)
{
    lazy_instance<racing_object> holder; // a fresh holder each run: the test may be repeated
    racing_constructions = 0;
    gate start;
    std::vector<racing_object*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            start.wait();
            seen[i] = &holder.get();
        });
    start.open();
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(racing_constructions.load(), 1);
    for (racing_object* object : seen)
        EXPECT_EQ(object, seen.front());
}

struct first_construction_fails : std::runtime_error {
    first_construction_fails() : std::runtime_error("first construction fails") {}
};

int flaky_attempts = 0;

struct flaky_object {
    flaky_object() : attempt(++flaky_attempts)
    {
        if (attempt == 1)
            throw first_construction_fails();
    }
    int attempt;
};

TEST(LazyInstance, AThrowingConstructorLeavesTheHolderIdleForTheNextCall)
{
    lazy_instance<flaky_object> holder;
    flaky_attempts = 0;
    EXPECT_THROW(holder.get(), first_construction_fails);
    EXPECT_EQ(holder.get().attempt, 2);
    EXPECT_EQ(&holder.get(), &holder.get());
    EXPECT_EQ(flaky_attempts, 2);
}

// The first construction waits until released, then throws; later constructions succeed and
// record the thread that built the object.
gate spinner_release;
std::atomic<bool> first_attempt_started{false};
std::atomic<int> contended_attempts{0};

struct contended_object {
    contended_object() : builder(std::this_thread::get_id())
    {
        if (contended_attempts.fetch_add(1) == 0) {
            first_attempt_started = true;
            spinner_release.wait();
            throw first_construction_fails();
        }
    }
    std::thread::id builder;
};

TEST(LazyInstance, ASpinningThreadDoesNotSeeAnotherThreadsFailureAndBuildsTheObject)
{
    lazy_instance<contended_object> holder;
    contended_attempts    = 0;
    first_attempt_started = false;
    spinner_release.close();
    bool first_caller_saw_failure = false;
    std::thread first([&] {
        try {
            holder.get();
        } catch (const first_construction_fails&) {
            first_caller_saw_failure = true;
        }
    });
    while (!first_attempt_started)
        std::this_thread::yield();

    std::thread::id spinner_id;
    contended_object* spinner_result = nullptr;
    bool spinner_saw_exception       = false;
    std::thread spinner([&] {
        spinner_id = std::this_thread::get_id();
        try {
            spinner_result = &holder.get();
        } catch (...) {
            spinner_saw_exception = true;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the spinner is now spinning
    spinner_release.open();
    first.join();
    spinner.join();

    EXPECT_TRUE(first_caller_saw_failure);
    EXPECT_FALSE(spinner_saw_exception);
    ASSERT_NE(spinner_result, nullptr);
    EXPECT_EQ(spinner_result->builder, spinner_id);
    EXPECT_EQ(contended_attempts.load(), 2);
}

struct inner_object {
    int value = 5;
};
lazy_instance<inner_object> inner_holder;

struct outer_object {
    int inner_value = inner_holder.get().value; // another holder: allowed
};

TEST(LazyInstance, AConstructorMayUseOtherSingletons)
{
    static lazy_instance<outer_object> holder;
    EXPECT_EQ(holder.get().inner_value, 5);
}

struct reentering_object;
reentering_object& get_reentering_object();

struct reentering_object {
    reentering_object() { get_reentering_object(); }
};

lazy_instance<reentering_object> reentering_holder;

reentering_object& get_reentering_object()
{
    return reentering_holder.get();
}

TEST(LazyInstanceDeathTest, AConstructorReenteringItsOwnHolderEndsTheProcess)
{
    EXPECT_DEATH(get_reentering_object(), "re-entered its own lazy holder.*reentering_object");
}

struct loud_object {
    ~loud_object() { std::fputs("singleton destroyed\n", stderr); }
};

TEST(LazyInstanceDeathTest, TheObjectIsNeverDestroyed)
{
    static lazy_instance<loud_object> holder;
    EXPECT_EXIT(
        {
            holder.get();
            std::exit(0);
        },
        testing::ExitedWithCode(0), testing::Not(testing::HasSubstr("destroyed")));
}

} // namespace
