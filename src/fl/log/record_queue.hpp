// The record queue of this library's asynchronous sinks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/log/attributes/attribute_name.hpp>
#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core/record_view.hpp>

#include "fl/log/logging_settings.hpp"

namespace foundation { namespace core { namespace log { namespace internal {

// A first-in first-out queue of records: the queueing strategy of this library's asynchronous
// sink frontends. Any number of threads enqueue; one thread at a time dequeues (the frontend
// guarantees it). The consumer takes records in batches: once a record waits, it lets more gather
// for at most `gather_time` (or until `wake_count` are queued, or a flush waits) before it takes
// them all, so that a logging thread wakes the feeding thread about once a batch instead of once
// a record. A stop (interrupt_dequeue) wakes it at once.
//
// Bound: the queue holds at most queue_limit_bytes() of records (estimated: a fixed cost plus the
// message's length), counting the batch being written until the consumer comes back for more. A
// logging thread that finds it full waits until the consumer has made room; when the consumer
// makes no progress for `stall_time` (it is blocked, stopped or not started), the record is
// queued all the same and later records do not wait until the consumer moves again. Nothing is
// dropped. The consumer's own thread never waits.
//
// End of a batch: before the records the consumer took count as written, it calls end_of_batch()
// on its own thread without the queue's mutex, so that a frontend can write out what its backend
// held back; what end_of_batch throws passes on to the consumer's caller.
//
// Enqueueing takes one mutex; it allocates (std::bad_alloc) only while the queue grows to its
// largest size so far: the vectors of entries trade places and keep their room. A logging thread
// that enqueues also destroys, after the mutex, the records of the batches written since the last
// enqueue, and then gives their vector's room back (taking the mutex once more).
class record_queue {
public:
    // Waits until every record queued before the call has been written (the consumer came back
    // for more after taking it), or until `deadline`. Returns how many of them are left. Takes
    // the queue's mutex; never throws std::bad_alloc.
    std::uint64_t wait_until_written(std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const std::uint64_t target = enqueued_;
        if (finished_ >= target)
            return 0;
        ++flushers_;
        if (consumer_ == consumer_state::sleeping || consumer_ == consumer_state::gathering)
            consumer_ = consumer_state::woken;
        changed_.notify_all();
        progress_.wait_until(lock, deadline, [&] { return finished_ >= target; });
        --flushers_;
        return finished_ >= target ? 0 : target - finished_;
    }

    // Records queued and not yet written. Takes the queue's mutex.
    std::uint64_t unwritten()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return enqueued_ - finished_;
    }

protected:
    static constexpr std::size_t wake_count = 256;
    static constexpr std::chrono::milliseconds gather_time{2};
    static constexpr std::chrono::milliseconds stall_time{1000};
    static constexpr std::size_t record_overhead = 512;

    record_queue() = default;
    template <class Args>
    explicit record_queue(const Args&)
    {
    }
    ~record_queue() = default;

    // Called by the consumer once it has taken every record of a batch, before they count as
    // written. Does nothing here.
    virtual void end_of_batch() {}

    void enqueue(const boost::log::record_view& record)
    {
        const std::uint64_t size = estimated_size(record);
        bool wake;
        std::vector<entry> written; // destroyed here, after the mutex
        {
            std::unique_lock<std::mutex> lock(mutex_);
            written.swap(written_);
            if (queued_bytes_ > 0 && queued_bytes_ + size > queue_limit_bytes() &&
                std::this_thread::get_id() != consumer_thread_)
                wait_for_room(lock, size);
            if (incoming_.empty() && incoming_.capacity() < spare_.capacity())
                incoming_.swap(spare_);
            incoming_.push_back(entry{record, size});
            queued_bytes_ += size;
            ++enqueued_;
            wake = consumer_ == consumer_state::sleeping ||
                   (consumer_ == consumer_state::gathering && incoming_.size() == wake_count);
            if (wake)
                consumer_ = consumer_state::woken;
        }
        if (wake)
            changed_.notify_one();
        if (written.capacity() != 0) {
            written.clear();
            std::lock_guard<std::mutex> lock(mutex_);
            keep_room(written);
        }
    }

    bool try_enqueue(const boost::log::record_view& record)
    {
        enqueue(record);
        return true;
    }

    bool try_dequeue_ready(boost::log::record_view& record) { return try_dequeue(record); }

    bool try_dequeue(boost::log::record_view& record)
    {
        if (batch_taken()) {
            if (taken_count_ != 0)
                end_of_batch();
            std::lock_guard<std::mutex> lock(mutex_);
            finish_batch();
            next_batch();
        }
        return take(record);
    }

    // Waits for records; false when interrupt_dequeue was called (the request is then consumed).
    bool dequeue_ready(boost::log::record_view& record)
    {
        if (!batch_taken())
            return take(record);
        if (taken_count_ != 0)
            end_of_batch();
        std::unique_lock<std::mutex> lock(mutex_);
        finish_batch();
        for (;;) {
            if (interrupted_) {
                interrupted_ = false;
                consumer_    = consumer_state::running;
                return false;
            }
            if (incoming_.empty()) {
                if (!written_.empty()) {
                    // No logging thread comes for them: the records go here, before the wait.
                    std::vector<entry> idle;
                    idle.swap(written_);
                    lock.unlock();
                    idle.clear();
                    lock.lock();
                    keep_room(idle);
                    continue;
                }
                consumer_ = consumer_state::sleeping;
                changed_.wait(lock);
                continue;
            }
            if (incoming_.size() < wake_count && flushers_ == 0 &&
                consumer_ != consumer_state::woken_after_gathering) {
                // Let a batch gather; a full batch, a flush or an interruption ends the wait early.
                consumer_ = consumer_state::gathering;
                changed_.wait_for(lock, gather_time);
                consumer_ = consumer_state::woken_after_gathering;
                continue;
            }
            break;
        }
        consumer_ = consumer_state::running;
        next_batch();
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

    struct entry {
        boost::log::record_view record;
        std::uint64_t size;
    };

    static std::uint64_t estimated_size(const boost::log::record_view& record)
    {
        static const boost::log::attribute_name message("Message");
        const auto text = boost::log::extract<std::string>(message, record);
        return record_overhead + (text ? text->size() : 0);
    }

    // The queue's mutex is held.
    void wait_for_room(std::unique_lock<std::mutex>& lock, std::uint64_t size)
    {
        if (stalled_ && finished_ == stalled_at_)
            return;
        stalled_               = false;
        std::uint64_t progress = finished_;
        const auto has_room    = [&] {
            return queued_bytes_ == 0 || queued_bytes_ + size <= queue_limit_bytes();
        };
        while (!has_room()) {
            if (consumer_ == consumer_state::sleeping || consumer_ == consumer_state::gathering) {
                consumer_ = consumer_state::woken;
                changed_.notify_one();
            }
            if (!progress_.wait_for(lock, stall_time, has_room) && finished_ == progress) {
                stalled_    = true;
                stalled_at_ = finished_;
                return;
            }
            progress = finished_;
        }
    }

    // The consumer is back for more: everything it took before has been written. The queue's
    // mutex is held.
    void finish_batch()
    {
        consumer_thread_ = std::this_thread::get_id();
        if (taken_count_ == 0)
            return;
        finished_ += taken_count_;
        queued_bytes_ -= taken_bytes_;
        taken_count_ = 0;
        taken_bytes_ = 0;
        progress_.notify_all();
    }

    // Consumer only, without the mutex: the records taken are counted as written at the next
    // finish_batch.
    bool take(boost::log::record_view& record)
    {
        if (batch_taken())
            return false;
        entry& next = ready_[next_ready_++];
        record      = next.record;
        taken_bytes_ += next.size;
        ++taken_count_;
        return true;
    }

    // Consumer only.
    bool batch_taken() const noexcept { return next_ready_ == ready_.size(); }

    // The incoming records become the consumer's batch; the batch written goes to written_ (or,
    // without memory to add it there, is destroyed here). The queue's mutex is held.
    void next_batch() noexcept
    {
        if (written_.empty()) {
            written_.swap(ready_);
        } else {
            try {
                written_.insert(written_.end(), std::make_move_iterator(ready_.begin()),
                                std::make_move_iterator(ready_.end()));
            } catch (...) {
                // Nothing was moved: the records go with ready_ below.
            }
            ready_.clear();
        }
        next_ready_ = 0;
        ready_.swap(incoming_);
        if (incoming_.capacity() < spare_.capacity())
            incoming_.swap(spare_);
    }

    // An emptied vector's room, for the next incoming records. The queue's mutex is held.
    void keep_room(std::vector<entry>& emptied) noexcept
    {
        if (spare_.capacity() < emptied.capacity())
            spare_.swap(emptied);
    }

    std::mutex mutex_;
    std::condition_variable changed_;  // the consumer waits on it
    std::condition_variable progress_; // flushers and logging threads waiting for room wait on it
    std::vector<entry> incoming_;
    // Batches written, whose records the next logging thread destroys (outside the mutex): a
    // record is then freed by a thread that logs, most often the one that made it, instead of by
    // the consumer, whose frees would contend for the logging threads' heap. The consumer
    // destroys them itself before it sleeps.
    std::vector<entry> written_;
    std::vector<entry> spare_; // empty, with the room of a vector emptied last
    bool interrupted_        = false;
    consumer_state consumer_ = consumer_state::running;
    std::thread::id consumer_thread_;
    std::uint64_t enqueued_     = 0;
    std::uint64_t finished_     = 0;
    std::uint64_t queued_bytes_ = 0; // incoming_ and the batch not yet finished
    unsigned flushers_          = 0;
    bool stalled_               = false;
    std::uint64_t stalled_at_   = 0;
    // The consumer's batch and what it took from it, touched by the consuming thread only.
    std::vector<entry> ready_;
    std::size_t next_ready_    = 0;
    std::uint64_t taken_count_ = 0;
    std::uint64_t taken_bytes_ = 0;
};

}}}} // namespace foundation::core::log::internal
