// The process's log administrator: its holder, its lifecycle state, pinning, and the guard that
// shuts it down in order when the library goes away (at exit() on Linux).
#pragma once

#include <atomic>
#include <cstdint>

#include <boost/shared_ptr.hpp>

#include "fl/log/admin.hpp"

namespace foundation { namespace core { namespace log { namespace internal {

// The lifecycle of the process's administrator. Every transition is one atomic step, so a pin
// makes the shutdown guard at most once whichever thread asks. Never throws, never allocates.
class admin_lifecycle {
public:
    enum state : std::int32_t {
        not_created          = 0,
        being_created        = 1,
        being_created_pinned = 2, // a sink with a stop callback was registered during creation
        created              = 3,
        created_pinned       = 4, // the shutdown guard exists
        creation_failed      = 5, // the holder is empty for good; pins do nothing
    };

    // not_created -> being_created.
    void begin_creation() noexcept;
    // being_created -> created (false), being_created_pinned -> created_pinned (true: the caller
    // makes the shutdown guard).
    bool complete_creation() noexcept;
    // being_created or being_created_pinned -> creation_failed.
    void fail_creation() noexcept;
    // being_created -> being_created_pinned (false); created -> created_pinned (true: the caller
    // makes the shutdown guard); any other state: no change (false).
    bool pin() noexcept;

    std::int32_t current() const noexcept { return state_.load(std::memory_order_acquire); }

private:
    std::atomic<std::int32_t> state_{not_created};
};

// The process's lifecycle state.
admin_lifecycle& administrator_lifecycle() noexcept;

// The holder of the process's administrator (empty until creation succeeded); never destroyed.
boost::shared_ptr<local::admin>& administrator_holder();

// Called whenever a sink registration with a stop callback is added: from then on the
// administrator is shut down in order (flushed, sinks removed, feeding threads stopped) when the
// library's static objects are destroyed. Thread-safe; may allocate the guard (once).
void pin_administrator();

}}}} // namespace foundation::core::log::internal
