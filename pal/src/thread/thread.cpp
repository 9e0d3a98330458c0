#include "zrpal/thread/thread.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "zrpal/crt/multibyte.hpp"

namespace {

// The whole description of the calling thread, as last set.
thread_local std::u16string description_of_this_thread;

constexpr std::size_t kernel_name_bytes = 15;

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
    auto* copy                 = static_cast<WCHAR*>(std::malloc((text.size() + 1) * sizeof(WCHAR)));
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
    std::free(memory);
    return nullptr;
}
