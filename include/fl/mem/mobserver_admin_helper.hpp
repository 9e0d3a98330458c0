// Registration of allocation observers with the process's observer administrator, for the leak
// sessions of the library.
#pragma once

#include <boost/shared_ptr.hpp>

#include "fl/export.hpp"
#include "fl/mem/mobserver.hpp"

namespace foundation { namespace core { namespace mem {

namespace leaks {
class Session;
}

class FL_CORE_API MObserverAdmin_helper {
    friend class leaks::Session;

    // Calls observer->connect() and registers the observer: from then on it receives every event.
    // Without an administrator (observation not available): nothing. Throws what connect() throws,
    // and the object of except::bad_alloc() when the bypass memory runs out (the observer is then
    // not registered). Takes the administrator's lock.
    static void add(boost::shared_ptr<MObserverBase> observer);
    // Removes the observer and then calls observer->disconnect(). Events that other threads are
    // delivering at that moment may still reach it; the administrator keeps a reference to it until
    // they are done. Without an administrator: nothing. Removing the last observer ends the process
    // when events were dropped for want of hazard records. Throws as add().
    static void remove(boost::shared_ptr<MObserverBase> observer);
};

}}} // namespace foundation::core::mem
