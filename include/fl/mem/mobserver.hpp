// Allocation observers: objects that receive every heap allocation and release of the process
// while they are registered with the observer administrator, which exists when the memory-event
// library is present (the memory manager's `observation` feature).
#pragma once

#include <bitset>
#include <cstdint>

#include <boost/core/noncopyable.hpp>

#include "fl/export.hpp"

// The memory-event library's record of one allocation or release: seven 64-bit words.
struct tevEventArgs {
    void* in_pointer;          // the block passed in (reallocated or freed), else null
    std::uint64_t size;        // the requested size (of one element, for calloc)
    std::uint64_t count;       // the element count of a calloc, else 0
    void* out_pointer;         // the resulting block, after the operation
    std::uint64_t frame_count; // the number of captured call-stack frames
    void* const* frames;       // their return addresses, innermost first
    // One word for the observers of this event: null before the operation, and what they leave
    // there before it is theirs to read after it.
    mutable void* scratch;
};
static_assert(sizeof(tevEventArgs) == 7 * 8, "the memory-event library passes seven 64-bit words");

namespace foundation { namespace core { namespace mem {

class MObserverAdmin;

// The base of allocation observers. Every operation does nothing here. While the observer is
// registered, the event operations run on whichever thread allocates, concurrently on many threads,
// and inside the heap call: they must protect their own state, must not throw (an exception is
// dropped, and the remaining observers still get the event) and should allocate only through the
// bypass functions (fl/mem/mobserver_bypass.hpp); other allocations raise no events.
class FL_CORE_API MObserverBase : private boost::noncopyable {
public:
    MObserverBase() noexcept;

    // Called when the observer is registered, before it receives events, and when it is removed,
    // after its last event; both outside the administrator's lock.
    virtual void connect();
    virtual void disconnect();
    // Before ("pre") and after ("post") each kind of operation.
    virtual void malloc_pre(const tevEventArgs& args);
    virtual void malloc_post(const tevEventArgs& args);
    virtual void calloc_pre(const tevEventArgs& args);
    virtual void calloc_post(const tevEventArgs& args);
    virtual void realloc_pre(const tevEventArgs& args);
    virtual void realloc_post(const tevEventArgs& args);
    virtual void free_pre(const tevEventArgs& args);
    virtual void free_post(const tevEventArgs& args);

    virtual ~MObserverBase();

protected:
    // Asks for call stacks in the events of `kinds` (bit 0 malloc, 1 calloc, 2 realloc, 3 free), on
    // behalf of no observer in particular: the request stays until the next call of this form.
    // Without an administrator: nothing. Takes the administrator's lock; throws nothing.
    static void collect_stacks(const std::bitset<4>& kinds);
    // As above, on behalf of `requester`: its request counts while it is registered, and stacks
    // are captured for every kind that some registered observer (or the call above) asks for, so
    // that one observer's request never switches off another's.
    static void collect_stacks(const std::bitset<4>& kinds, MObserverBase& requester);

private:
    friend class MObserverAdmin;
    // The kinds this observer asked stacks for; guarded by the administrator's lock.
    std::bitset<4> stack_kinds_;
};

}}} // namespace foundation::core::mem
