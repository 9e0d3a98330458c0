// The calling process and thread, thread descriptions and memory the system hands out.
#pragma once

#include "zrpal/base/last_error.hpp"
#include "zrpal/base/types.hpp"

using HRESULT = std::int32_t;
using HLOCAL  = void*;
using PWSTR   = WCHAR*;
using PCWSTR  = const WCHAR*;

constexpr HRESULT S_OK          = 0;
constexpr HRESULT E_NOTIMPL     = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG  = static_cast<HRESULT>(0x80070057u);

constexpr bool SUCCEEDED(HRESULT result) noexcept
{
    return result >= 0;
}
constexpr bool FAILED(HRESULT result) noexcept
{
    return result < 0;
}
// The failure HRESULT of a last-error value (facility 7, as on Windows).
constexpr HRESULT HRESULT_FROM_WIN32(DWORD code) noexcept
{
    return code == 0 ? S_OK : static_cast<HRESULT>((code & 0xFFFFu) | 0x80070000u);
}

// The pseudo-handle of the calling process, (HANDLE)-1; needs no closing. Never fails.
HANDLE GetCurrentProcess() noexcept;
// The pseudo-handle of the calling thread, (HANDLE)-2; needs no closing. Never fails.
HANDLE GetCurrentThread() noexcept;
// The kernel's id of the calling thread (gettid), as tools such as ps and gdb show it. Never fails.
DWORD GetCurrentThreadId() noexcept;

// The description of `thread`, which must be GetCurrentThread(): a copy of the text last set with
// SetThreadDescription on the calling thread, whole (the kernel's own thread name keeps only 15
// bytes), or an empty text when none was set. The copy belongs to the caller, who releases it with
// LocalFree (on any thread). A text of up to 255 code units goes into one of a few fixed slots of the
// layer, without allocating, while a slot is free; otherwise the copy is allocated. Results: S_OK;
// E_INVALIDARG for a null `description`; HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE) for any other
// handle; E_OUTOFMEMORY. Takes no lock.
HRESULT GetThreadDescription(HANDLE thread, PWSTR* description) noexcept;

// Sets the description of `thread`, which must be GetCurrentThread(), to the zero-terminated UTF-16
// `description` (null: empty). The layer keeps the whole text per thread and also gives the kernel
// the longest prefix of whole characters that fits its 15 bytes of UTF-8, which ps, top and gdb
// show. Results as GetThreadDescription, and HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION) for a
// text with a lone surrogate; a failure keeps the previous description. Allocates; takes no lock
// (the first call in the process creates the layer's thread-exit key once).
//
// Both functions work from the thread's thread-exit destructors: C++ thread-local destructors see
// and set the description as at any other time; the layer releases the text after them, from a
// thread-specific-data destructor, and destructors of other such keys that run after it read an
// empty description (a description they set is released in a further round).
HRESULT SetThreadDescription(HANDLE thread, PCWSTR description) noexcept;

// Releases memory that a function of the layer allocated for its caller; null is allowed. Returns
// NULL. Never fails, takes no lock beyond the allocator's.
HLOCAL LocalFree(HLOCAL memory) noexcept;
