/*
 * Runs leak-checking sessions. Create() refuses with NotAvailable when the feature is off;
 * otherwise the session's Impl builds an observer in bypass memory and registers it for heap
 * events. observe() and snapshot() forward to that observer, which must not be observing when a
 * snapshot is taken, and stop() or the destructor unregisters it. The snapshot listeners are
 * process-wide and shared by all sessions.
 */
#include "fl/mem/leaks_session.hpp"

#include <iostream>
#include <new>

#include <boost/shared_ptr.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/thread/once.hpp>

#include "fl/except/bad_alloc.hpp"
#include "fl/mem/manager.hpp"
#include "fl/mem/mobserver_admin_helper.hpp"
#include "fl/mem/mobserver_bypass.hpp"

namespace foundation { namespace core { namespace mem { namespace leaks {

namespace {

using session_observer = detail::LeaksObserver<MObserver_bypass_allocator>;

// Called before every snapshot of every session; lives from the library's load to its unload.
boost::signals2::signal<void()> snapshot_signal;

boost::once_flag first_session_flag = BOOST_ONCE_INIT;

// Returns an observer built in bypass memory to it.
struct bypass_delete {
    void operator()(session_observer* observer) const noexcept
    {
        // The observer was made with placement new, so its destructor is called by hand and the
        // memory goes back to the bypass allocator; delete would hand it to the wrong heap.
        observer->~session_observer();
        MObserverAdmin_bypass_free(observer);
    }
};

} // namespace

NotAvailable::NotAvailable()                                     = default;
NotAvailable::NotAvailable(const NotAvailable& other)            = default;
NotAvailable::NotAvailable(NotAvailable&& other)                 = default;
NotAvailable& NotAvailable::operator=(const NotAvailable& other) = default;
NotAvailable& NotAvailable::operator=(NotAvailable&& other)      = default;
NotAvailable::~NotAvailable() noexcept                           = default;

const boost::exception_detail::clone_base* NotAvailable::clone() const
{
    // Copies with the full type, so that an exception carried through a boost::exception_ptr is
    // still a NotAvailable when rethrow() throws it.
    return new NotAvailable(*this);
}

void NotAvailable::rethrow() const
{
    throw *this;
}

class Session::Impl {
public:
    Impl()
    {
        // With observation off, observer_ stays null and ok_ false: the session exists, but
        // observe() returns false and snapshot() leaves its output untouched.
        if (manager::get_feature(manager::feature::observation).enabled()) {
            void* memory = MObserverAdmin_bypass_malloc(sizeof(session_observer));
            if (memory == nullptr)
                throw except::bad_alloc();
            session_observer* built = nullptr;
            try {
                built = new (memory) session_observer();
            } catch (...) {
                MObserverAdmin_bypass_free(memory);
                throw;
            }
            // The control block in bypass memory too; should that fail, the deleter runs.
            observer_ = boost::shared_ptr<session_observer>(built, bypass_delete(),
                                                            MObserver_bypass_allocator<session_observer>());
        }
        connect();
        ok_ = observer_ != nullptr;
    }

    ~Impl()
    {
        try {
            disconnect();
        } catch (...) {
            // Still registered: the administrator's reference keeps the observer alive.
        }
    }

    Impl(const Impl&)            = delete;
    Impl& operator=(const Impl&) = delete;

    bool connect()
    {
        if (observer_ != nullptr && !connected_) {
            // The flag follows the call, so an add that throws leaves the session marked as not
            // connected.
            MObserverAdmin_helper::add(observer_);
            connected_ = true;
        }
        return observer_ != nullptr;
    }

    bool disconnect()
    {
        if (is_connected()) {
            // If remove throws, connected_ stays true, and that is what lets a later stop() or
            // ~Impl try again.
            MObserverAdmin_helper::remove(observer_);
            connected_ = false;
        }
        return observer_ != nullptr;
    }

    bool is_connected() const noexcept { return observer_ != nullptr && connected_; }

    boost::shared_ptr<session_observer> observer_;
    bool connected_ = false;
    bool ok_        = false;
};

std::unique_ptr<Session> Session::Create()
{
    if (!manager::get_feature(manager::feature::leak_checking).enabled())
        throw NotAvailable();
    std::unique_ptr<Session> session(new Session());
    // The notice is printed once per process, and only after a session was built, so a failed
    // construction does not use it up.
    boost::call_once(first_session_flag,
                     [] { std::cerr << "\n***VL_INFO: FIRST LeaksSession created.\n\n"; });
    return session;
}

Session::Session() : impl_(new Impl()) {}

Session::~Session()
{
    try {
        stop();
    } catch (...) {
        // The implementation's clean-up tries once more, and drops a failure too.
    }
}

bool Session::observe(bool on)
{
    return impl_->observer_ != nullptr && impl_->observer_->observe(on);
}

void Session::snapshot(callsite_list& out)
{
    // The listeners finish before the observer is read, so blocks they free are already gone from
    // the result: a registered observer follows removals even while observing is off.
    snapshot_signal();
    snapshot_signal();
    if (impl_->observer_ != nullptr)
        impl_->observer_->snapshot(out);
}

bool Session::stop()
{
    // A session already stopped, or one that never had an observer, reports success without doing
    // anything.
    if (!impl_->ok_)
        return true;
    impl_->disconnect();
    // Cleared only once disconnect() has returned, so a throw leaves the session able to be
    // stopped again. The observer itself is kept, and snapshot() can still read it.
    impl_->ok_ = false;
    return impl_->observer_ != nullptr;
}

bool Session::isOK()
{
    return impl_->ok_;
}

boost::signals2::scoped_connection
Session::registerListenerForSnapshotEvent(const std::function<void()>& listener)
{
    // The caller owns the connection: when the scoped_connection is destroyed, the listener is
    // removed. Listeners run in the order they were registered.
    return snapshot_signal.connect(listener, boost::signals2::at_back);
}

bool is_enabled()
{
    return manager::get_feature(manager::feature::leak_checking).enabled();
}

}}}} // namespace foundation::core::mem::leaks
