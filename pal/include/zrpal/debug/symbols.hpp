// The debug-help subset: symbol lookup by address and undecoration of compiler-decorated names.
//
// Symbols come from the ELF symbol tables of the loaded modules (.symtab where the file keeps it, so
// static functions are named too, else .dynsym; separate debug files are found by build id under
// /usr/lib/debug/.build-id, debug links are not followed), read through elfutils. Every file the
// layer or elfutils opens for it is close-on-exec. The tables are cached for the life of the process:
// the first lookup of a session rebuilds the list of modules (their address ranges) only when modules
// were loaded or unloaded since the last build, a module's file and table are read on its first lookup (the
// first lookups search the table as read; it is sorted once the module is looked up often), names are
// undecorated as lookups return them, and SymCleanup only ends the session, so a
// SymInitialize/SymCleanup pair per listing costs almost nothing once warm.
//
// Only the calling process (GetCurrentProcess()) is supported. All symbol functions are serialised
// by one mutex of the layer (and take the module-list lock briefly). A call made while the calling
// thread is already inside the symbol functions or the module list (from a signal handler that
// interrupted it) fails at once with ERROR_POSSIBLE_DEADLOCK instead of waiting for itself.
//
// Memory: the cache's own tables live in an arena of the layer, mapped apart from the C++ heap
// (its first chunk when the layer is loaded), so they grow when operator new fails. Reading a
// module's symbol table for the first time and undecorating a name for the first time allocate from
// the C heap (elfutils, the C++ runtime's demangler): when malloc fails, that lookup gives the
// module without a symbol, or the name as the table spells it (undecorated by a later lookup). Once a
// module's table and a name were read, looking them up again allocates nothing. None of the functions is
// async-signal-safe, except that a thread that holds the layer (try_hold_symbol_layer) may use warm lookups
// from a signal handler that did not interrupt malloc.
#pragma once

#include "zrpal/base/types.hpp"

constexpr DWORD SYMOPT_UNDNAME        = 0x00000002;
constexpr DWORD SYMOPT_DEFERRED_LOADS = 0x00000004;
constexpr DWORD SYMOPT_DEBUG          = 0x80000000;

constexpr ULONG SymTagFunction = 5;
constexpr ULONG SymTagData     = 7;

struct SYMBOL_INFO {
    ULONG SizeOfStruct;
    ULONG TypeIndex;
    ULONG64 Reserved[2];
    ULONG Index;
    ULONG Size;
    ULONG64 ModBase;
    ULONG Flags;
    ULONG64 Value;
    ULONG64 Address;
    ULONG Register;
    ULONG Scope;
    ULONG Tag;
    ULONG NameLen;
    ULONG MaxNameLen;
    char Name[1];
};
using PSYMBOL_INFO = SYMBOL_INFO*;
static_assert(sizeof(SYMBOL_INFO) == 88, "the x64 layout takes 88 bytes");

// The options in force; initially SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS. Of the options only
// SYMOPT_UNDNAME changes anything here (names are undecorated when it is set); SymSetOptions returns
// the new options.
DWORD SymGetOptions() noexcept;
DWORD SymSetOptions(DWORD options) noexcept;

// Starts a symbol session for `process`. `search_path` is accepted and not used (debug files are
// looked up where elfutils looks: next to the module, under /usr/lib/debug, by build id). With
// `invade_process` the module list is brought up to date, at the session's first lookup. Fails with FALSE and
// ERROR_ALREADY_EXISTS while a session is open (call SymCleanup first, as on Windows), ERROR_INVALID_HANDLE
// for another process.
BOOL SymInitialize(HANDLE process, LPCSTR search_path, BOOL invade_process) noexcept;

// Ends the session; the cache stays. FALSE with ERROR_INVALID_HANDLE when no session is open.
BOOL SymCleanup(HANDLE process) noexcept;

// The symbol that holds `address`: fills `*symbol` (SizeOfStruct must be 88; the name is cut to
// MaxNameLen - 1 characters and terminated, NameLen its length), and `*displacement` (may be null)
// with the distance from the symbol's start. Address, Size, ModBase, Tag (SymTagFunction or
// SymTagData) are set. Fails with FALSE and ERROR_INVALID_HANDLE (no session), ERROR_INVALID_PARAMETER
// (null `symbol` or wrong SizeOfStruct), ERROR_MOD_NOT_FOUND (no module holds the address) or
// ERROR_INVALID_ADDRESS (no symbol of the module holds it).
BOOL SymFromAddr(HANDLE process, DWORD64 address, DWORD64* displacement, PSYMBOL_INFO symbol) noexcept;

// The base address of the module that holds `address`, or 0. Takes the module-list lock only.
DWORD64 SymGetModuleBase64(HANDLE process, DWORD64 address) noexcept;

// The unwind table (.eh_frame) of the module that holds `address`, or null. Lock-free.
PVOID SymFunctionTableAccess64(HANDLE process, DWORD64 address) noexcept;

constexpr DWORD UNDNAME_COMPLETE  = 0x0000;
constexpr DWORD UNDNAME_NAME_ONLY = 0x1000;

// Writes the readable form of the Itanium-decorated `name` (a function symbol such as "_ZN3foo3barEv"
// or a type name as std::type_info::name() gives it, such as "St12out_of_range") into `output`,
// cut to `size` - 1 characters and terminated, and returns its length. `flags` is accepted and not
// used: the form is always the complete one. Fails with 0 and ERROR_INVALID_PARAMETER for a null or
// undecorable name, a null `output` or a zero `size`. Allocates; takes no lock and keeps no state, so
// that, unlike on Windows, callers on several threads need no lock of their own.
DWORD UnDecorateSymbolName(LPCSTR name, LPSTR output, DWORD size, DWORD flags) noexcept;

namespace zrpal {

// Holds the symbol functions for the calling thread, for a termination report that must neither
// wait for itself nor wait for ever: waits at most `timeout_ms` milliseconds for them to be free of
// other threads; fails at once when the calling thread is already inside them or inside the
// module list (the report is written from a signal handler that interrupted it: the caller then
// lists without symbols). While held, the calling thread's symbol calls take no lock and other
// threads' calls wait; the module list is still locked call by call (briefly: its holders never
// wait for anything but memory). True when held; end it with release_symbol_layer(). Never
// allocates; async-signal-safe in practice (futex operations, nanosleep, clock_gettime).
bool try_hold_symbol_layer(DWORD timeout_ms) noexcept;
void release_symbol_layer() noexcept;
// Whether the calling thread is inside the symbol functions or the module list (holds or waits for
// their locks): true in a signal handler that interrupted such a call, which then must not wait
// without a bound for a lock that another thread holds while it waits for the layer. Never
// allocates, takes no lock; async-signal-safe.
bool symbol_layer_entered_by_this_thread() noexcept;

} // namespace zrpal
