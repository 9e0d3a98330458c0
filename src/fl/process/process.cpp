#include "fl/process/process.hpp"

#include <stdexcept>

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/thread.hpp>
#include <boost/variant/get.hpp>

#include "fl/process/process_error.hpp"

namespace foundation { namespace core { namespace process {

namespace {

using core::sysdep::windows::process_impl;

bool observed(const detail::exit_status& status) noexcept
{
    return status.which() != 0;
}

const char* const detached_exit_information =
    "attempt to retrieve exit information about a process that has been detached";

} // namespace

process::process(const command& cmd) : impl_(process_impl::launch(cmd, context())) {}

process::process(const command& cmd, const context& ctx) : impl_(process_impl::launch(cmd, ctx)) {}

process::process(const boost::tuple<const command, const context>& command_and_context)
    : impl_(process_impl::launch(boost::get<0>(command_and_context), boost::get<1>(command_and_context)))
{
}

process::~process()
{
    try {
        detach();
    } catch (...) {
    }
}

std::int64_t process::id() const noexcept
{
    return impl_->get_pid();
}

void process::join()
{
    if (is_detached())
        throw std::logic_error("attempt to join to a process that has been detached");
    if (observed(get_status()))
        return;
    set_status(process_impl::wait(impl_, true));
}

unsigned int process::exit_status()
{
    if (is_detached())
        throw std::logic_error(detached_exit_information);
    if (!observed(get_status()))
        set_status(process_impl::wait(impl_, true));
    const detail::exit_status status = get_status();
    if (const auto* ended = boost::get<detail::exited>(&status))
        return ended->code;
    if (const auto* signalled = boost::get<detail::signaled>(&status))
        return static_cast<unsigned int>(signalled->code);
    throw std::logic_error("tried to read exit code for a process that is still running");
}

bool process::exited()
{
    if (is_detached())
        throw std::logic_error(detached_exit_information);
    if (observed(get_status()))
        return true;
    const detail::exit_status status = process_impl::wait(impl_, false);
    set_status(status);
    return observed(status);
}

void process::kill()
{
    throw_if_not_active();
    impl_->kill();
}

void process::terminate()
{
    throw_if_not_active();
    impl_->terminate();
}

void process::detach()
{
    if (is_detached())
        return;
    set_detached(true);
    if (observed(get_status()))
        return;
    const detail::exit_status status = process_impl::wait(impl_, false);
    set_status(status);
    if (observed(status))
        return;
    // The waiter holds its own share of the child, so this object may go while it waits.
    const boost::shared_ptr<process_impl> child = impl_;
    boost::thread([child] {
        try {
            process_impl::wait(child, true);
        } catch (...) {
        }
    }).detach();
}

std::uint64_t process::working_set_size()
{
    throw_if_not_active();
    return impl_->working_set_size();
}

detail::exit_status process::get_status() const
{
    const boost::lock_guard<boost::mutex> lock(mutex_);
    return status_;
}

void process::set_status(const detail::exit_status& status)
{
    const boost::lock_guard<boost::mutex> lock(mutex_);
    // A poll that raced with a wait that saw the end does not make the child run again.
    if (observed(status) || !observed(status_))
        status_ = status;
}

bool process::is_detached() const
{
    const boost::lock_guard<boost::mutex> lock(mutex_);
    return detached_;
}

void process::set_detached(bool detached)
{
    const boost::lock_guard<boost::mutex> lock(mutex_);
    detached_ = detached;
}

void process::throw_if_not_active()
{
    if (is_detached())
        throw std::logic_error("process has been detached");
    if (observed(get_status()))
        throw process_kill_error("process already exited");
}

}}} // namespace foundation::core::process
