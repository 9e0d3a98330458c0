// The calling thread's signal mask.
#pragma once

namespace zrpal {

// While it lives, SIGPIPE is blocked on the calling thread, so that a write to a closed pipe fails
// with EPIPE instead of ending the process; threads started meanwhile inherit the block. The
// destructor restores the thread's previous mask (a SIGPIPE raised meanwhile stays pending when
// the caller had it unblocked; the layer's users write nothing on the blocking thread while it
// lives). The process-wide disposition is never changed. Windows has no such signal: this is the
// layer's own. Never allocates; takes no lock; never fails.
class sigpipe_blocker {
public:
    sigpipe_blocker() noexcept;
    ~sigpipe_blocker();
    sigpipe_blocker(const sigpipe_blocker&)            = delete;
    sigpipe_blocker& operator=(const sigpipe_blocker&) = delete;

private:
    alignas(8) unsigned char previous_[128]; // the previous mask, a signal set of the system
};

// Blocks SIGPIPE on the calling thread for good (the start of a feeding thread). Never allocates.
void block_sigpipe_on_this_thread() noexcept;

} // namespace zrpal
