// The fault-injecting allocator for tests: allocations fail in a fixed, ever sparser pattern, so that
// code which allocates step by step can be driven through each of its failure points in turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "fl/except/bad_alloc.hpp"

namespace foundation { namespace core { namespace test {

// The state of one failure sequence.
struct doom_counters {
    std::uint64_t count = 0; // successful allocations since the last failure
    std::uint64_t limit = 0; // allocations that succeed before the next failure
};

// A standard allocator over ::operator new whose allocations fail in a fixed pattern: with fresh
// counters the calls numbered 1, 3, 6, 10, 15, ... (the triangular numbers) throw the object of
// except::bad_alloc(), so that after the k-th failure exactly k calls succeed before the next one
// fails. All copies of one whoopsiecator, also copies rebound to other element types, share one
// pair of counters and thus fail as one sequence; a default-built one starts a new sequence. The
// counters are not synchronised: allocators sharing them are used by one thread at a time.
template <class T>
class whoopsiecator {
public:
    using value_type = T;

    template <class U>
    struct rebind {
        using other = whoopsiecator<U>;
    };

    // A new sequence; allocates the counters (throws std::bad_alloc when that fails).
    whoopsiecator() : counters_(boost::make_shared<doom_counters>()) {}
    // Shares the counters of `other`.
    template <class U>
    whoopsiecator(const whoopsiecator<U>& other) noexcept : counters_(other.counters_)
    {
    }

    // Throws the object of except::bad_alloc() when n exceeds max_size() (without counting) or when
    // this call is a failure point of the sequence; else ::operator new, which throws std::bad_alloc
    // on its own failure.
    T* allocate(std::size_t n)
    {
        if (n > max_size())
            throw except::bad_alloc();
        doom_counters& counters  = *counters_;
        const std::uint64_t made = counters.count++;
        if (made == counters.limit) {
            ++counters.limit;
            counters.count = 0;
            throw except::bad_alloc();
        }
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }

    void deallocate(T* block, std::size_t) noexcept { ::operator delete(block); }

    // The largest n whose byte size fits in std::size_t.
    std::size_t max_size() const noexcept { return std::numeric_limits<std::size_t>::max() / sizeof(T); }

    // Memory of any whoopsiecator may be returned through any other.
    template <class U>
    bool operator==(const whoopsiecator<U>&) const noexcept
    {
        return true;
    }
    template <class U>
    bool operator!=(const whoopsiecator<U>&) const noexcept
    {
        return false;
    }

private:
    template <class>
    friend class whoopsiecator;

    boost::shared_ptr<doom_counters> counters_;
};

}}} // namespace foundation::core::test
