#include "fl/process/mock_process.hpp"

#include <map>
#include <stdexcept>
#include <utility>

#include <boost/make_shared.hpp>

namespace foundation { namespace core { namespace process {

namespace {

constexpr int read_end_bit  = 1;
constexpr int write_end_bit = 2;

// What the worker runs: its own copies of the function and of the shared state.
class worker_body {
public:
    worker_body(const boost::function<int()>& function, const boost::shared_ptr<boost::mutex>& mutex,
                const boost::shared_ptr<boost::optional<unsigned int>>& exit_code,
                const boost::shared_ptr<std::exception_ptr>& failure)
        : function_(function), mutex_(mutex), exit_code_(exit_code), failure_(failure)
    {
    }

    void operator()() const
    {
        try {
            const int result = function_();
            const boost::lock_guard<boost::mutex> lock(*mutex_);
            *exit_code_ = static_cast<unsigned int>(result);
        } catch (...) {
            // Kept for join() and exit_status(); nothing leaves the thread.
            const boost::lock_guard<boost::mutex> lock(*mutex_);
            *failure_ = std::current_exception();
        }
    }

private:
    boost::function<int()> function_;
    boost::shared_ptr<boost::mutex> mutex_;
    boost::shared_ptr<boost::optional<unsigned int>> exit_code_;
    boost::shared_ptr<std::exception_ptr> failure_;
};

void release_recorded_ends(const context& ctx) noexcept
{
    for (const auto& entry : ctx.inherited_pipes()) {
        if ((entry.second & read_end_bit) != 0)
            entry.first.release_read_handle();
        if ((entry.second & write_end_bit) != 0)
            entry.first.release_write_handle();
    }
}

void rethrow_failure(boost::mutex& mutex, const std::exception_ptr& slot)
{
    std::exception_ptr failure;
    {
        const boost::lock_guard<boost::mutex> lock(mutex);
        failure = slot;
    }
    if (failure != nullptr)
        std::rethrow_exception(failure);
}

} // namespace

mock_process::mock_process(const boost::function<int()>& function)
    : state_mutex_(boost::make_shared<boost::mutex>()),
      exit_code_(boost::make_shared<boost::optional<unsigned int>>()),
      failure_(boost::make_shared<std::exception_ptr>()),
      worker_(worker_body(function, state_mutex_, exit_code_, failure_))
{
}

mock_process::mock_process(const boost::function<int()>& function, const context& ctx)
    : mock_process(function)
{
    release_recorded_ends(ctx);
}

mock_process::mock_process(
    const boost::tuple<const boost::function<int()>, const context>& function_and_context)
    : mock_process(boost::get<0>(function_and_context), boost::get<1>(function_and_context))
{
}

mock_process::~mock_process()
{
    // Never joined here: a worker still running runs on with its own references.
    if (worker_.joinable())
        worker_.detach();
}

void mock_process::join()
{
    throw_if_detached();
    worker_.join();
    rethrow_failure(*state_mutex_, *failure_);
}

unsigned int mock_process::exit_status()
{
    throw_if_detached();
    if (worker_.joinable())
        worker_.join();
    rethrow_failure(*state_mutex_, *failure_);
    // Ordered after the worker's store by the join.
    return exit_code_->value();
}

bool mock_process::exited()
{
    throw_if_detached();
    const boost::lock_guard<boost::mutex> lock(*state_mutex_);
    return exit_code_->is_initialized() || *failure_ != nullptr;
}

void mock_process::detach()
{
    {
        const boost::lock_guard<boost::mutex> lock(*state_mutex_);
        detached_ = true;
    }
    if (worker_.joinable())
        worker_.detach();
}

void mock_process::throw_if_detached()
{
    const boost::lock_guard<boost::mutex> lock(*state_mutex_);
    if (detached_)
        throw std::logic_error("mock_process is detached");
}

}}} // namespace foundation::core::process
