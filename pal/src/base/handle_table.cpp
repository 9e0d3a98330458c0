#include "zrpal/base/handle_table.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <new>

#include "base/handle_record.hpp"
#include "process/child_reaper.hpp"
#include "zrpal/base/handle.hpp"
#include "zrpal/base/last_error.hpp"
#include "zrpal/thread/thread.hpp"

namespace zrpal { namespace detail {

namespace {

constexpr std::uint32_t entry_valid = 0x100;
// The descriptor is the handle CreateProcessA gave for a child: closing it reaps the child.
constexpr std::uint32_t entry_child = 0x200;

// One descriptor's entry. Only the owner of a descriptor writes its entry (after opening it, before
// closing it), so an entry has one writer at a time; `state` is written last and read first.
struct entry {
    std::atomic<std::uint64_t> volume{0};
    std::atomic<std::uint64_t> index{0};
    std::atomic<std::uint32_t> state{0}; // entry_valid | entry_child? | HANDLE_FLAG_INHERIT?, or 0
};
static_assert(sizeof(entry) == 24, "1024 entries make 24 KiB");

constexpr int chunk_bits  = 10;
constexpr int chunk_size  = 1 << chunk_bits;
constexpr int chunk_count = 1024;
constexpr int table_limit = chunk_size * chunk_count; // descriptors below 2^20

std::atomic<entry*> chunks[chunk_count];

// The entry of `fd`, or null when its chunk does not exist (yet).
entry* find(int fd) noexcept
{
    if (fd < 0 || fd >= table_limit)
        return nullptr;
    entry* const chunk = chunks[fd >> chunk_bits].load(std::memory_order_acquire);
    return chunk == nullptr ? nullptr : &chunk[fd & (chunk_size - 1)];
}

// The entry of `fd`, its chunk made when missing; null (last error set) when it cannot be.
entry* find_or_make(int fd) noexcept
{
    if (fd < 0 || fd >= table_limit) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    std::atomic<entry*>& slot = chunks[fd >> chunk_bits];
    entry* chunk              = slot.load(std::memory_order_acquire);
    if (chunk == nullptr) {
        entry* const made = new (std::nothrow) entry[chunk_size];
        if (made == nullptr) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        if (slot.compare_exchange_strong(chunk, made, std::memory_order_acq_rel))
            chunk = made;
        else
            delete[] made; // another thread made it first
    }
    return &chunk[fd & (chunk_size - 1)];
}

bool identify(int fd, std::uint64_t* volume, std::uint64_t* index) noexcept
{
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        SetLastError(static_cast<DWORD>(errno));
        return false;
    }
    *volume = static_cast<std::uint64_t>(status.st_dev);
    *index  = static_cast<std::uint64_t>(status.st_ino);
    return true;
}

void store(entry& e, std::uint64_t volume, std::uint64_t index, std::uint32_t flags) noexcept
{
    e.state.store(0, std::memory_order_release);
    e.volume.store(volume, std::memory_order_relaxed);
    e.index.store(index, std::memory_order_relaxed);
    e.state.store(entry_valid | flags, std::memory_order_release);
}

// The state of `fd`'s entry when it is valid and still describes the object open at `fd`; else 0
// (a stale entry is cleared).
std::uint32_t current_state(int fd) noexcept
{
    entry* const e = find(fd);
    if (e == nullptr)
        return 0;
    const std::uint32_t state = e->state.load(std::memory_order_acquire);
    if ((state & entry_valid) == 0)
        return 0;
    std::uint64_t volume = 0;
    std::uint64_t index  = 0;
    const int saved      = errno;
    if (!identify(fd, &volume, &index)) {
        errno = saved;
        return 0;
    }
    if (volume != e->volume.load(std::memory_order_relaxed) ||
        index != e->index.load(std::memory_order_relaxed)) {
        e->state.store(0, std::memory_order_release); // left by a descriptor closed elsewhere
        return 0;
    }
    return state;
}

} // namespace

namespace {

// Records `fd` with `flags` and the identity of its object.
bool record(int fd, std::uint32_t flags) noexcept
{
    std::uint64_t volume = 0;
    std::uint64_t index  = 0;
    if (!identify(fd, &volume, &index))
        return false;
    entry* const e = find_or_make(fd);
    if (e == nullptr)
        return false;
    store(*e, volume, index, flags);
    return true;
}

} // namespace

bool record_handle(int fd, bool inherit) noexcept
{
    if (!inherit) {
        forget_handle(fd); // not inheritable: as FD_CLOEXEC (always set by the layer) says
        return true;
    }
    return record(fd, HANDLE_FLAG_INHERIT);
}

bool record_child(int fd) noexcept
{
    return record(fd, entry_child);
}

void forget_handle(int fd) noexcept
{
    if (entry* const e = find(fd))
        e->state.store(0, std::memory_order_release);
}

}} // namespace zrpal::detail

BOOL CloseHandle(HANDLE object) noexcept
{
    if (reinterpret_cast<LONG_PTR>(object) < 0)
        return TRUE;
    const int fd = zrpal::fd_from_handle(object);
    if (fd < 0)
        return FALSE;
    const bool child = (zrpal::detail::current_state(fd) & zrpal::detail::entry_child) != 0;
    zrpal::detail::forget_handle(fd);
    if (child) {
        zrpal::detail::release_child(fd);
        return TRUE;
    }
    if (::close(fd) != 0 && errno != EINTR) {
        SetLastError(static_cast<DWORD>(errno)); // EBADF is ERROR_INVALID_HANDLE
        return FALSE;
    }
    return TRUE;
}

BOOL GetHandleInformation(HANDLE object, LPDWORD flags) noexcept
{
    if (flags == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const int fd = zrpal::fd_from_handle(object);
    if (fd < 0)
        return FALSE;
    const int descriptor_flags = ::fcntl(fd, F_GETFD);
    if (descriptor_flags < 0) {
        SetLastError(static_cast<DWORD>(errno));
        return FALSE;
    }
    if (const std::uint32_t state = zrpal::detail::current_state(fd); state != 0) {
        *flags = state & HANDLE_FLAG_INHERIT;
        return TRUE;
    }
    *flags = (descriptor_flags & FD_CLOEXEC) != 0 ? 0 : HANDLE_FLAG_INHERIT;
    return TRUE;
}

BOOL SetHandleInformation(HANDLE object, DWORD mask, DWORD flags) noexcept
{
    const int fd = zrpal::fd_from_handle(object);
    if (fd < 0)
        return FALSE;
    std::uint64_t volume = 0;
    std::uint64_t index  = 0;
    if (!zrpal::detail::identify(fd, &volume, &index))
        return FALSE;
    if ((mask & flags & HANDLE_FLAG_PROTECT_FROM_CLOSE) != 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if ((mask & HANDLE_FLAG_INHERIT) == 0)
        return TRUE;
    const std::uint32_t kept      = zrpal::detail::current_state(fd) & zrpal::detail::entry_child;
    zrpal::detail::entry* const e = zrpal::detail::find_or_make(fd);
    if (e == nullptr)
        return FALSE;
    zrpal::detail::store(*e, volume, index, kept | (flags & HANDLE_FLAG_INHERIT));
    return TRUE;
}

BOOL DuplicateHandle(HANDLE source_process, HANDLE source, HANDLE target_process, HANDLE* target, DWORD,
                     BOOL inherit, DWORD options) noexcept
{
    if (source_process != GetCurrentProcess() || target_process != GetCurrentProcess()) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    const int fd = zrpal::fd_from_handle(source);
    if (fd < 0)
        return FALSE;
    if (target == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        if ((options & DUPLICATE_CLOSE_SOURCE) != 0)
            CloseHandle(source);
        return FALSE;
    }
    const int duplicate = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    DWORD error         = duplicate < 0 ? static_cast<DWORD>(errno) : ERROR_SUCCESS;
    if (duplicate >= 0 && !zrpal::detail::record_handle(duplicate, inherit != FALSE)) {
        error = GetLastError();
        ::close(duplicate);
    }
    if ((options & DUPLICATE_CLOSE_SOURCE) != 0)
        CloseHandle(source);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    *target = zrpal::handle_from_fd(duplicate);
    return TRUE;
}
