#include "zrpal/thread/signal_mask.hpp"

#include <pthread.h>

namespace zrpal {

namespace {

sigset_t sigpipe_only() noexcept
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

} // namespace

sigpipe_blocker::sigpipe_blocker() noexcept
{
    const sigset_t block = sigpipe_only();
    if (::pthread_sigmask(SIG_BLOCK, &block, &previous_) != 0)
        ::pthread_sigmask(SIG_BLOCK, nullptr, &previous_);
}

sigpipe_blocker::~sigpipe_blocker()
{
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void block_sigpipe_on_this_thread() noexcept
{
    const sigset_t block = sigpipe_only();
    ::pthread_sigmask(SIG_BLOCK, &block, nullptr);
}

} // namespace zrpal
