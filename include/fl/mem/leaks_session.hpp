// Leak sessions: the public handle of leak detection. A session owns one leak observer
// (fl/mem/leaks_observer.hpp) registered with the process's observer administrator, so that it
// sees every heap event of the process; the client switches recording on and off, takes snapshots
// of the call sites that hold live blocks, and stops the session when done. Sessions exist only
// while the memory manager's leak_checking feature is on (VELDAR_MEM_MGR, fl/mem/manager.hpp).
//
//     auto session = foundation::core::mem::leaks::Session::Create();
//     session->observe(true);
//     ... work ...
//     session->observe(false);
//     foundation::core::mem::leaks::callsite_list sites;
//     session->snapshot(sites);
//
// Before every snapshot the process-wide snapshot signal calls its listeners (twice), so that they
// can release cached memory first.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "fl/except/exception.hpp"
#include "fl/export.hpp"
#include "fl/mem/leaks_observer.hpp"

namespace foundation { namespace core { namespace mem { namespace leaks {

// Thrown by Session::Create while leak checking is off. Its text is "Unknown exception".
class FL_CORE_API NotAvailable : public except::Exception<except::IInternalException, std::exception> {
public:
    NotAvailable();
    NotAvailable(const NotAvailable& other);
    NotAvailable(NotAvailable&& other);
    NotAvailable& operator=(const NotAvailable& other);
    NotAvailable& operator=(NotAvailable&& other);
    ~NotAvailable() noexcept override;

private:
    // A heap copy; allocates.
    const boost::exception_detail::clone_base* clone() const override;
    // Throws a copy of this object.
    void rethrow() const override;
};

// One leak session. Used by one thread at a time: its operations take no lock of their own (the
// observer's and the administrator's locks protect what they share with other threads).
class FL_CORE_API Session {
public:
    // A new session whose observer is registered but not recording. The first one created in the
    // process writes "\n***VL_INFO: FIRST LeaksSession created.\n\n" to std::cerr (once, also
    // when several threads create the first ones). Throws NotAvailable while leak checking is off,
    // std::bad_alloc when memory for the session is not there, the object of except::bad_alloc()
    // when the bypass memory for its observer or its registration is not there, and what building
    // the memory manager throws.
    static std::unique_ptr<Session> Create();

    // Stops the session and releases its observer. Never throws: a failure to unregister the
    // observer is dropped (the observer is kept alive by the administrator while registered).
    ~Session();

    Session(const Session&)            = delete;
    Session& operator=(const Session&) = delete;

    // Switches recording on or off; returns the previous state. Never throws.
    bool observe(bool on);
    // Emits the snapshot signal twice, then replaces `out` by every call site of the tally with its
    // record, in ascending trace order. Throws what a listener throws (the tally is then not
    // read), SnapshotWhileActive while recording (after the listeners ran; `out` unchanged) and the
    // object of except::bad_alloc() or std::bad_alloc when the copy cannot be made.
    void snapshot(callsite_list& out);
    // Unregisters the observer, which keeps its tally (observe and snapshot still work on it);
    // returns true, also when the session was stopped before. Throws the object of
    // except::bad_alloc() when the administrator's memory runs out (the session then stays live).
    bool stop();
    // From creation until stop().
    bool isOK();

    // Connects a copy of `listener` to the snapshot signal, after the listeners there; it is called
    // before every snapshot of every session until the connection returned is destroyed or
    // disconnected. Thread-safe. Allocates; throws std::bad_alloc.
    static boost::signals2::scoped_connection
    registerListenerForSnapshotEvent(const std::function<void()>& listener);

private:
    class Impl;

    Session();

    std::unique_ptr<Impl> impl_;
};

// Whether the memory manager's leak_checking feature is on. Builds the manager on the first call;
// throws what building it throws.
FL_CORE_API bool is_enabled();

}}}} // namespace foundation::core::mem::leaks
