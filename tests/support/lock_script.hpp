// Lock scripts: a table of steps, each taken by one of two threads on one re-entrant lock, with the
// outcome each step must have. One script table serves every re-entrant lock of the project,
// through an adapter with the lock's own calls.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sanitizers.hpp"
#include "thread_actor.hpp"

namespace zrfl_test {

enum class actor { main, other };
enum class lock_op { lock, try_lock, unlock };

struct lock_step {
    actor who;
    lock_op op;
    bool expect = true; // what try_lock must return; ignored for the other operations
};

struct lock_script {
    std::string name;
    std::vector<lock_step> steps;
};

// The ownership rules of a re-entrant lock, as the scripts every such lock must pass. After each
// script the lock must be free: the other thread can take it. The last script is a misuse that the
// project's locks survive unchanged.
inline std::vector<lock_script> reentrant_lock_scripts()
{
    using A                          = actor;
    using O                          = lock_op;
    std::vector<lock_script> scripts = {
        {"lock_then_unlock_frees", {{A::main, O::lock}, {A::main, O::unlock}}},
        {"two_locks_need_two_unlocks",
         {{A::main, O::lock},
          {A::main, O::lock},
          {A::other, O::try_lock, false},
          {A::main, O::unlock},
          {A::other, O::try_lock, false},
          {A::main, O::unlock}}},
        {"owner_try_lock_succeeds_and_counts",
         {{A::main, O::lock},
          {A::main, O::try_lock, true},
          {A::main, O::unlock},
          {A::other, O::try_lock, false},
          {A::main, O::unlock}}},
        {"try_lock_of_a_free_lock_takes_it",
         {{A::other, O::try_lock, true}, {A::main, O::try_lock, false}, {A::other, O::unlock}}},
    };
    if (!under_thread_sanitizer)
        scripts.push_back({"unlock_by_a_non_owner_changes_nothing",
                           {{A::main, O::lock},
                            {A::other, O::unlock},
                            {A::other, O::try_lock, false},
                            {A::main, O::unlock}}});
    return scripts;
}

// Runs `script` on `lock` through `Adapter`, whose static members lock(L&), try_lock(L&) -> bool and
// unlock(L&) make the calls, and checks every outcome and that the lock ends free.
template <class Adapter, class Lock>
void run_lock_script(const lock_script& script, Lock& lock)
{
    SCOPED_TRACE(script.name);
    thread_actor other;
    auto on = [&](actor who, auto call) { return who == actor::main ? call() : other.run(call); };
    for (std::size_t i = 0; i < script.steps.size(); ++i) {
        const lock_step& step = script.steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        switch (step.op) {
        case lock_op::lock:
            on(step.who, [&] {
                Adapter::lock(lock);
                return true;
            });
            break;
        case lock_op::try_lock:
            EXPECT_EQ(on(step.who, [&] { return Adapter::try_lock(lock); }), step.expect);
            break;
        case lock_op::unlock:
            on(step.who, [&] {
                Adapter::unlock(lock);
                return true;
            });
            break;
        }
    }
    EXPECT_TRUE(other.run([&] { return Adapter::try_lock(lock); })) << "the lock is still held";
    other.run([&] {
        Adapter::unlock(lock);
        return true;
    });
}

} // namespace zrfl_test
