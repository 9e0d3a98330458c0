// Names of threads, as debuggers and the termination report show them.
#pragma once

#include <cstddef>
#include <string>

#include "fl/export.hpp"

namespace foundation { namespace core { namespace diag {

// Reads the calling thread's description into `buffer` of `size` bytes as UTF-8, cut after the last
// whole character that fits beside the terminating zero. True when it was read (an unnamed thread
// reads as an empty text); false when the description cannot be read, `buffer` untouched. Takes no
// lock; never throws.
FL_CORE_API bool getCurrentThreadName(char* buffer, std::size_t size) noexcept;

// Sets the calling thread's description to the UTF-8 `name`, whole (the kernel's own thread name,
// which ps and top show, gets its first 15 bytes of whole characters); the text ends at its first
// zero byte. Text that is not valid UTF-8 is refused: the description stays as it was and errno is
// EILSEQ. Never throws and reports nothing else: a description that cannot be stored for lack of
// memory stays as it was, silently.
FL_CORE_API void setCurrentThreadName(const std::string& name) noexcept;

}}} // namespace foundation::core::diag
