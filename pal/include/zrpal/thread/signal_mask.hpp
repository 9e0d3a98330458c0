// The calling thread's signal mask.
#pragma once

namespace zrpal {

// While it lives, SIGPIPE is blocked on the calling thread, so that a write to a closed pipe fails
// with EPIPE instead of ending the process; threads started meanwhile inherit the block. The
// destructor restores the thread's previous mask. When the caller had SIGPIPE unblocked, a SIGPIPE
// raised meanwhile (by a write to a pipe without a reader) is taken first, so that restoring the mask
// does not deliver it; a caller that had it blocked keeps whatever is pending. The process-wide
// disposition is never changed. Windows has no such signal: this is the layer's own. Never
// allocates; takes no lock; never fails; keeps errno.
class sigpipe_blocker {
public:
    sigpipe_blocker() noexcept;
    ~sigpipe_blocker();
    sigpipe_blocker(const sigpipe_blocker&)            = delete;
    sigpipe_blocker& operator=(const sigpipe_blocker&) = delete;

private:
    alignas(8) unsigned char previous_[128]; // the previous mask, a signal set of the system
    bool was_blocked_;                       // SIGPIPE was in the previous mask
};

// Blocks SIGPIPE on the calling thread for good (the start of a feeding thread). Never allocates.
void block_sigpipe_on_this_thread() noexcept;

} // namespace zrpal
