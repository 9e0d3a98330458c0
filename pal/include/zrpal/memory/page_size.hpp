// The size of a memory page.
#pragma once

#include <cstddef>

namespace zrpal {

// The system's page size in bytes (4096 on x86-64 Linux). Answers from a cached word after the
// first call; never allocates, takes no lock, is async-signal-safe and leaves errno as it was.
std::size_t page_size() noexcept;

} // namespace zrpal
