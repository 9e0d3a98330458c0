// Whether memory at an address that may be unmapped can be read.
#pragma once

#include <cstddef>

namespace zrpal {

// Whether every byte of [address, address + size) can be read without a fault: false for a null
// or wrapping range and for any byte on an unmapped or PROT_NONE page; true for size 0 at a
// non-null address. Each page of the range is probed by a one-byte read of the process's own memory
// through process_vm_readv, which reports a bad address instead of faulting. Where the kernel
// refuses that call altogether (a sandbox that forbids it), the range is reported readable, as an
// unchecked reader would assume. A probe costs one system call per page; it never allocates, takes
// no lock, is async-signal-safe and leaves errno as it was. The answer holds at the time of the
// probe: another thread may unmap the memory right after.
bool is_readable(const void* address, std::size_t size) noexcept;

} // namespace zrpal
