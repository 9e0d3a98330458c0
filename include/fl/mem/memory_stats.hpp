// How much memory this process has committed.
#pragma once

#include <cstdint>

#include "fl/export.hpp"

namespace foundation { namespace core { namespace mem {

// A reading of the process's committed private memory, in bytes. A plain value: copying never
// fails.
class FL_CORE_API stats {
public:
    // 0 bytes.
    stats();
    stats(std::uint64_t alloced);
    stats(const stats& other);
    stats& operator=(const stats& other);

    // The bytes of the reading.
    std::uint64_t GetAlloced() const;

    // The process's committed private bytes now (its private writable mappings and stack, touched
    // or not), or 0 when they cannot be read or no reader exists. Never throws, never allocates;
    // may be called from any thread.
    static stats GetStats();
    // True while the library can read the statistics (always, once the library is loaded). Never
    // throws.
    static bool IsSupported();

private:
    std::uint64_t alloced_;
};

}}} // namespace foundation::core::mem
