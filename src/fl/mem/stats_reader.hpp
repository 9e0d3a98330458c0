// The reader behind stats::GetStats, and the seam through which tests replace its system call.
#pragma once

#include <cstdint>

#include "zrpal/windows.hpp"

namespace foundation { namespace core { namespace mem {

// Reads the process's committed private bytes.
class MemStatsReader {
public:
    // The bytes now, 0 when they cannot be read. Never throws.
    virtual std::uint64_t read() = 0;
    virtual ~MemStatsReader();
};

// The platform's reader: the PagefileUsage of the calling process's memory counters.
class WinMemStatsReader : public MemStatsReader {
public:
    std::uint64_t read() override;
};

namespace detail {

using process_memory_query = BOOL (*)(HANDLE, PPROCESS_MEMORY_COUNTERS, DWORD) noexcept;

// The PagefileUsage that `query` gives for GetCurrentProcess() in a zero-filled 72-byte record, or
// 0 when it fails. Never throws, allocates nothing beyond what `query` does.
std::uint64_t read_pagefile_usage(process_memory_query query) noexcept;

} // namespace detail

}}} // namespace foundation::core::mem
