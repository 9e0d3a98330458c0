#include "zrpal/thread/signal_mask.hpp"

#include <signal.h>

#include <cerrno>
#include <ctime>
#include <new>

namespace zrpal {

namespace {

sigset_t sigpipe_only() noexcept
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

sigset_t* set_of(unsigned char* storage) noexcept
{
    return std::launder(reinterpret_cast<sigset_t*>(storage));
}

} // namespace

sigpipe_blocker::sigpipe_blocker() noexcept
{
    static_assert(sizeof(sigset_t) <= sizeof previous_ && alignof(sigset_t) <= alignof(sigpipe_blocker),
                  "a signal set fits the blocker's storage");
    sigset_t* const previous = ::new (static_cast<void*>(previous_)) sigset_t;
    const sigset_t block     = sigpipe_only();
    if (::pthread_sigmask(SIG_BLOCK, &block, previous) != 0)
        ::pthread_sigmask(SIG_BLOCK, nullptr, previous);
    was_blocked_ = sigismember(previous, SIGPIPE) == 1;
}

sigpipe_blocker::~sigpipe_blocker()
{
    if (was_blocked_)
        return; // the mask is as the caller left it
    const int saved_errno = errno;
    // With SIGPIPE unblocked before, none was pending then: one pending now was raised while the
    // block lived, and unblocking would deliver it.
    sigset_t pending;
    if (::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
        const sigset_t only = sigpipe_only();
        const timespec at_once{0, 0};
        while (::sigtimedwait(&only, nullptr, &at_once) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, set_of(previous_), nullptr);
    errno = saved_errno;
}

void block_sigpipe_on_this_thread() noexcept
{
    const sigset_t block = sigpipe_only();
    ::pthread_sigmask(SIG_BLOCK, &block, nullptr);
}

} // namespace zrpal
