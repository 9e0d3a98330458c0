#include "zrpal/memory/readable_memory.hpp"

#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "zrpal/memory/page_size.hpp"

namespace zrpal {

namespace {

// Set once the kernel refused a probe for a reason other than the address.
std::atomic<bool> probe_refused{false};

enum class probe_result { readable, unreadable, refused };

probe_result probe_byte(std::uintptr_t address) noexcept
{
    unsigned char byte = 0;
    iovec local{&byte, 1};
    iovec remote{reinterpret_cast<void*>(address), 1};
    const long got =
        syscall(SYS_process_vm_readv, static_cast<long>(getpid()), &local, 1ul, &remote, 1ul, 0ul);
    if (got == 1)
        return probe_result::readable;
    if (errno == EFAULT || errno == ENOMEM || errno == EIO)
        return probe_result::unreadable;
    return probe_result::refused;
}

} // namespace

bool is_readable(const void* address, std::size_t size) noexcept
{
    const auto first = reinterpret_cast<std::uintptr_t>(address);
    if (first == 0 || size > UINTPTR_MAX - first)
        return false;
    if (size == 0 || probe_refused.load(std::memory_order_relaxed))
        return true;
    const std::uintptr_t page = page_size();
    const std::uintptr_t last = first + size - 1;
    const int saved_errno     = errno;
    bool readable             = true;
    // The first byte of the range, then the first byte of each further page it covers.
    for (std::uintptr_t at = first; readable;) {
        const probe_result result = probe_byte(at);
        if (result == probe_result::refused) {
            probe_refused.store(true, std::memory_order_relaxed);
            break;
        }
        readable                       = result == probe_result::readable;
        const std::uintptr_t next_page = (at & ~(page - 1)) + page;
        if (next_page == 0 || next_page > last)
            break;
        at = next_page;
    }
    errno = saved_errno;
    return readable;
}

} // namespace zrpal
