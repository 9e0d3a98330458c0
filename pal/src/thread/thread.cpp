#include "zrpal/thread/thread.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "zrpal/crt/multibyte.hpp"

namespace {

// The whole description of the calling thread, as last set.
thread_local std::u16string description_of_this_thread;

constexpr std::size_t kernel_name_bytes = 15;

// Copies of descriptions handed out without allocating: a few fixed slots, each claimed by one
// caller until LocalFree releases it, on any thread. Readers in the termination report must not
// allocate.
constexpr std::size_t slot_count = 8;
constexpr std::size_t slot_units = 256;
struct description_slot {
    std::atomic<bool> in_use;
    WCHAR text[slot_units];
};
description_slot slots[slot_count];

// A free slot for `units` code units (terminator included), claimed; null when none is free or fits.
WCHAR* claim_slot(std::size_t units) noexcept
{
    if (units > slot_units)
        return nullptr;
    for (description_slot& slot : slots) {
        bool expected = false;
        if (slot.in_use.compare_exchange_strong(expected, true, std::memory_order_acquire))
            return slot.text;
    }
    return nullptr;
}

// Releases `memory` when it is a slot's text; false when it is not one.
bool release_slot(const void* memory) noexcept
{
    for (description_slot& slot : slots) {
        if (memory == slot.text) {
            slot.in_use.store(false, std::memory_order_release);
            return true;
        }
    }
    return false;
}

// The longest prefix of whole characters of `text` that fits the kernel's 15 bytes, as UTF-8.
void set_kernel_name(const WCHAR* text) noexcept
{
    char name[kernel_name_bytes + 1];
    wcstombs_s(nullptr, name, sizeof name, text, _TRUNCATE);
    pthread_setname_np(pthread_self(), name);
}

} // namespace

HANDLE GetCurrentProcess() noexcept
{
    return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
}

HANDLE GetCurrentThread() noexcept
{
    return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2));
}

DWORD GetCurrentThreadId() noexcept
{
    return static_cast<DWORD>(syscall(SYS_gettid));
}

HRESULT GetThreadDescription(HANDLE thread, PWSTR* description) noexcept
{
    if (description == nullptr)
        return E_INVALIDARG;
    *description = nullptr;
    if (thread != GetCurrentThread())
        return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
    const std::u16string& text = description_of_this_thread;
    WCHAR* copy                = claim_slot(text.size() + 1);
    if (copy == nullptr)
        copy = static_cast<WCHAR*>(std::malloc((text.size() + 1) * sizeof(WCHAR)));
    if (copy == nullptr)
        return E_OUTOFMEMORY;
    std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    *description = copy;
    return S_OK;
}

HRESULT SetThreadDescription(HANDLE thread, PCWSTR description) noexcept
{
    if (thread != GetCurrentThread())
        return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
    static const WCHAR empty[1] = {0};
    if (description == nullptr)
        description = empty;
    try {
        description_of_this_thread.assign(description);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    set_kernel_name(description);
    return S_OK;
}

HLOCAL LocalFree(HLOCAL memory) noexcept
{
    if (!release_slot(memory))
        std::free(memory);
    return nullptr;
}
