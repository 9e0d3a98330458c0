#include "fl/mem/memory_stats.hpp"

#include <atomic>
#include <new>

#include "fl/mem/stats_reader.hpp"

namespace foundation { namespace core { namespace mem {

namespace {

// The reader in use: created while the library loads, deleted (and cleared first, so that a late
// caller reads no statistics instead of a deleted reader) when it unloads. Null when it could not
// be created.
std::atomic<MemStatsReader*> stats_reader{nullptr};

struct reader_lifetime {
    reader_lifetime() noexcept
    {
        // The plain operator new, which a program may replace along with the operator delete that
        // releases the reader; its nothrow form it may not have replaced.
        try {
            stats_reader.store(new WinMemStatsReader);
        } catch (const std::bad_alloc&) {
        }
    }
    ~reader_lifetime() { delete stats_reader.exchange(nullptr); }
    reader_lifetime(const reader_lifetime&)            = delete;
    reader_lifetime& operator=(const reader_lifetime&) = delete;
};
const reader_lifetime the_reader;

} // namespace

MemStatsReader::~MemStatsReader() = default;

std::uint64_t WinMemStatsReader::read()
{
    return detail::read_pagefile_usage(&K32GetProcessMemoryInfo);
}

namespace detail {

std::uint64_t read_pagefile_usage(process_memory_query query) noexcept
{
    PROCESS_MEMORY_COUNTERS counters{};
    if (!query(GetCurrentProcess(), &counters, sizeof(PROCESS_MEMORY_COUNTERS)))
        return 0;
    return counters.PagefileUsage;
}

} // namespace detail

stats::stats() : alloced_(0) {}

stats::stats(std::uint64_t alloced) : alloced_(alloced) {}

stats::stats(const stats& other) = default;

stats& stats::operator=(const stats& other) = default;

std::uint64_t stats::GetAlloced() const
{
    return alloced_;
}

stats stats::GetStats()
{
    MemStatsReader* const reader = stats_reader.load();
    return reader != nullptr ? stats(reader->read()) : stats(0);
}

bool stats::IsSupported()
{
    return stats_reader.load() != nullptr;
}

}}} // namespace foundation::core::mem
