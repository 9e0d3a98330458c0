// thread_actor: a thread of its own that runs the calls it is given, one at a time, so that a test
// can say which thread does what (lock ownership is per thread).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

namespace zrfl_test {

class thread_actor {
public:
    thread_actor() : thread_([this] { serve(); }) {}

    ~thread_actor()
    {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    thread_actor(const thread_actor&)            = delete;
    thread_actor& operator=(const thread_actor&) = delete;

    // Starts `call` on the actor's thread and returns at once; at most one call is under way.
    void post(std::function<void()> call)
    {
        {
            std::unique_lock<std::mutex> guard(mutex_);
            changed_.wait(guard, [this] { return !pending_; });
            pending_ = std::move(call);
        }
        changed_.notify_all();
    }

    // Waits up to `limit` for the posted call to finish; true when it has.
    bool wait_for(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> guard(mutex_);
        return changed_.wait_for(guard, limit, [this] { return !pending_; });
    }

    // Runs `call` on the actor's thread and returns its result.
    template <class Call>
    auto run(Call call) -> decltype(call())
    {
        using result_type = decltype(call());
        if constexpr (std::is_void_v<result_type>) {
            post(call);
            wait_for(std::chrono::hours(1));
        } else {
            result_type result{};
            post([&] { result = call(); });
            wait_for(std::chrono::hours(1));
            return result;
        }
    }

private:
    void serve()
    {
        std::unique_lock<std::mutex> guard(mutex_);
        for (;;) {
            changed_.wait(guard, [this] { return stopping_ || pending_; });
            if (!pending_)
                return;
            guard.unlock();
            pending_();
            guard.lock();
            pending_ = nullptr;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> pending_;
    bool stopping_ = false;
    std::thread thread_; // last: starts once the rest is built
};

} // namespace zrfl_test
