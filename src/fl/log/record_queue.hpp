// The record queue of this library's asynchronous sinks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

#include <boost/log/core/record_view.hpp>

namespace foundation { namespace core { namespace log { namespace internal {

// An unbounded first-in first-out queue of records: the queueing strategy of this library's
// asynchronous sink frontends. Any number of threads enqueue; one thread at a time dequeues (the
// frontend guarantees it). The consumer takes records in batches: once a record waits, it lets
// more gather for at most `gather_time` (or until `wake_count` are queued) before it takes them
// all, so that a logging thread wakes the feeding thread about once a batch instead of once a
// record. A flush or a stop (interrupt_dequeue) wakes it at once. Enqueueing takes one mutex,
// allocates (std::bad_alloc) and never waits for the consumer's work.
class record_queue {
protected:
    static constexpr std::size_t wake_count = 256;
    static constexpr std::chrono::milliseconds gather_time{2};

    record_queue() = default;
    template <class Args>
    explicit record_queue(const Args&)
    {
    }

    void enqueue(const boost::log::record_view& record)
    {
        bool wake;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            incoming_.push_back(record);
            wake = consumer_ == consumer_state::sleeping ||
                   (consumer_ == consumer_state::gathering && incoming_.size() == wake_count);
            if (wake)
                consumer_ = consumer_state::woken;
        }
        if (wake)
            changed_.notify_one();
    }

    bool try_enqueue(const boost::log::record_view& record)
    {
        enqueue(record);
        return true;
    }

    bool try_dequeue_ready(boost::log::record_view& record) { return try_dequeue(record); }

    bool try_dequeue(boost::log::record_view& record)
    {
        if (ready_.empty()) {
            std::lock_guard<std::mutex> lock(mutex_);
            ready_.swap(incoming_);
        }
        return take(record);
    }

    // Waits for records; false when interrupt_dequeue was called (the request is then consumed).
    bool dequeue_ready(boost::log::record_view& record)
    {
        if (!ready_.empty())
            return take(record);
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (interrupted_) {
                interrupted_ = false;
                consumer_    = consumer_state::running;
                return false;
            }
            if (incoming_.empty()) {
                consumer_ = consumer_state::sleeping;
                changed_.wait(lock);
                continue;
            }
            if (incoming_.size() < wake_count && consumer_ != consumer_state::woken_after_gathering) {
                // Let a batch gather; a full batch or an interruption ends the wait early.
                consumer_ = consumer_state::gathering;
                changed_.wait_for(lock, gather_time);
                consumer_ = consumer_state::woken_after_gathering;
                continue;
            }
            break;
        }
        consumer_ = consumer_state::running;
        ready_.swap(incoming_);
        lock.unlock();
        return take(record);
    }

    void interrupt_dequeue()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            interrupted_ = true;
        }
        changed_.notify_all();
    }

private:
    enum class consumer_state { running, sleeping, gathering, woken, woken_after_gathering };

    bool take(boost::log::record_view& record)
    {
        if (ready_.empty())
            return false;
        record = std::move(ready_.front());
        ready_.pop_front();
        return true;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<boost::log::record_view> incoming_;
    bool interrupted_        = false;
    consumer_state consumer_ = consumer_state::running;
    // The consumer's batch, touched by the consuming thread only.
    std::deque<boost::log::record_view> ready_;
};

}}}} // namespace foundation::core::log::internal
