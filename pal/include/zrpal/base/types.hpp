// Base types and constants of the platform layer.
//
// The library is written against the Windows x64 data model (LLP64): `DWORD` and `LONG` are 32 bits,
// pointers and the `*_PTR` integers 64 bits, `WCHAR` is a UTF-16 code unit. These declarations give
// the same widths and signedness on Linux x86-64 (LP64), where `long` is 64 bits and `wchar_t` 32.
#pragma once

#include <cstddef>
#include <cstdint>

using BOOL      = int;
using BOOLEAN   = std::uint8_t;
using BYTE      = std::uint8_t;
using WORD      = std::uint16_t;
using DWORD     = std::uint32_t;
using LONG      = std::int32_t;
using ULONG     = std::uint32_t;
using INT       = int;
using UINT      = unsigned int;
using LONG64    = std::int64_t;
using ULONG64   = std::uint64_t;
using DWORD64   = std::uint64_t;
using LONGLONG  = std::int64_t;
using ULONGLONG = std::uint64_t;
using LONG_PTR  = std::intptr_t;
using ULONG_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;
using SIZE_T    = std::size_t;
using WCHAR     = char16_t;

using PVOID   = void*;
using LPVOID  = void*;
using LPCVOID = const void*;
using LPSTR   = char*;
using LPCSTR  = const char*;
using LPWSTR  = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPDWORD = DWORD*;

// A kernel object: a file descriptor plus one (see handle.hpp), or a pseudo-handle.
using HANDLE  = void*;
using PHANDLE = HANDLE*;

constexpr BOOL FALSE = 0;
constexpr BOOL TRUE  = 1;

// Time-out of a wait that never times out.
constexpr DWORD INFINITE = 0xFFFFFFFFu;

static_assert(sizeof(BOOL) == 4 && sizeof(DWORD) == 4 && sizeof(LONG) == 4, "LLP64 32-bit integers");
static_assert(sizeof(WORD) == 2 && sizeof(WCHAR) == 2, "16-bit words and UTF-16 code units");
static_assert(sizeof(HANDLE) == 8 && sizeof(ULONG_PTR) == 8 && sizeof(DWORD64) == 8,
              "64-bit pointers and pointer-sized integers");
