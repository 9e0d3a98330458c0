#include "zrpal/memory/page_size.hpp"

#include <sys/auxv.h>

#include <atomic>
#include <cerrno>

namespace zrpal {

namespace {

// Filled by the first caller; concurrent first callers store the same value.
std::atomic<std::size_t> cached_page_size{0};

} // namespace

std::size_t page_size() noexcept
{
    std::size_t size = cached_page_size.load(std::memory_order_relaxed);
    if (size != 0)
        return size;
    const int saved_errno           = errno;
    const unsigned long from_kernel = getauxval(AT_PAGESZ);
    errno                           = saved_errno;
    size = from_kernel != 0 ? static_cast<std::size_t>(from_kernel) : std::size_t{4096};
    cached_page_size.store(size, std::memory_order_relaxed);
    return size;
}

} // namespace zrpal
