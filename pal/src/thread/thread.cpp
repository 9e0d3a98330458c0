#include "zrpal/thread/thread.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "zrpal/crt/multibyte.hpp"

namespace {

// The whole description of the calling thread, as last set: a heap text of `length` units and a
// terminator, or none. Trivially destructible, so that it stays readable and settable while the
// thread's other thread-local destructors run; the text is released by the destructor of
// `description_key`, which runs after every C++ thread-local destructor of the thread.
struct thread_description {
    WCHAR* text;
    std::size_t length;
};
thread_local thread_description description_of_this_thread;

const WCHAR empty_description[1] = {0};

pthread_key_t description_key;
pthread_once_t description_key_once = PTHREAD_ONCE_INIT;
bool description_key_made           = false;

// Runs on the ending thread, with the text its key held.
void release_description(void* text) noexcept
{
    if (description_of_this_thread.text == text)
        description_of_this_thread = thread_description{nullptr, 0};
    std::free(text);
}

void make_description_key() noexcept
{
    description_key_made = pthread_key_create(&description_key, &release_description) == 0;
}

// Makes `text` (from std::malloc, `length` units; null for an empty text) the calling thread's
// description and releases the previous one; false, nothing changed, when the text cannot be tied
// to the thread's end.
bool replace_description(WCHAR* text, std::size_t length) noexcept
{
    pthread_once(&description_key_once, &make_description_key);
    if (!description_key_made || pthread_setspecific(description_key, text) != 0)
        return false;
    WCHAR* const old           = description_of_this_thread.text;
    description_of_this_thread = thread_description{text, length};
    std::free(old);
    return true;
}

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
    const thread_description text = description_of_this_thread;
    const std::size_t units       = text.length + 1;
    WCHAR* copy                   = claim_slot(units);
    if (copy == nullptr)
        copy = static_cast<WCHAR*>(std::malloc(units * sizeof(WCHAR)));
    if (copy == nullptr)
        return E_OUTOFMEMORY;
    std::memcpy(copy, text.text != nullptr ? text.text : empty_description, units * sizeof(WCHAR));
    *description = copy;
    return S_OK;
}

HRESULT SetThreadDescription(HANDLE thread, PCWSTR description) noexcept
{
    if (thread != GetCurrentThread())
        return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
    if (description == nullptr)
        description = empty_description;
    if (wcstombs_s(nullptr, nullptr, 0, description, _TRUNCATE) == EILSEQ)
        return HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION);
    std::size_t length = 0;
    while (description[length] != 0)
        ++length;
    WCHAR* text = nullptr;
    if (length != 0) {
        text = static_cast<WCHAR*>(std::malloc((length + 1) * sizeof(WCHAR)));
        if (text == nullptr)
            return E_OUTOFMEMORY;
        std::memcpy(text, description, (length + 1) * sizeof(WCHAR));
    }
    if (!replace_description(text, length)) {
        std::free(text);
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
