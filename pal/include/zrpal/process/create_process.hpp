// Starting a child process: the start-up record, the handle-list attribute and CreateProcessA.
//
// A child is started with posix_spawn from an absolute program path; nothing is searched along PATH
// and no shell ever runs. What the child receives:
//   - its argument vector, split from the command line by the rules documented in
//     src/fl/process/command_line.hpp (the inverse of the library's quoting);
//   - exactly the environment block passed ("name=value" texts, each ending with a zero byte, the
//     block ending with one more), or the parent's environment when none is passed;
//   - descriptors 0, 1 and 2, always open: the record's standard handles with STARTF_USESTDHANDLES,
//     otherwise the parent's own; a slot that names no open descriptor becomes /dev/null;
//   - further descriptors only with bInheritHandles TRUE: every descriptor whose inherit flag is set
//     (see handle_table.hpp) except those given as standard handles, which reach the child as 0-2
//     only; or, with a handle-list attribute, exactly the listed ones. They keep their numbers (a
//     listed descriptor 0, 1 or 2 is replaced by the standard slot). Every other descriptor is
//     closed in the child, also one that another component opened without close-on-exec;
//   - an empty signal mask and the default action for SIGPIPE (both would be inherited otherwise);
//   - a new session with DETACHED_PROCESS.
#pragma once

#include "zrpal/base/security_attributes.hpp"
#include "zrpal/base/types.hpp"

// STARTUPINFOA.dwFlags: hStdInput, hStdOutput and hStdError are the child's standard handles.
constexpr DWORD STARTF_USESTDHANDLES = 0x00000100;

// Creation flags. DETACHED_PROCESS starts the child in a new session (setsid): it has no
// controlling terminal and is not in the parent's process group. CREATE_NO_WINDOW and the priority
// class have no meaning here and change nothing. EXTENDED_STARTUPINFO_PRESENT says that the record
// is a STARTUPINFOEXA, whose attribute list (when not null) is read. Other flags are ignored.
constexpr DWORD DETACHED_PROCESS             = 0x00000008;
constexpr DWORD NORMAL_PRIORITY_CLASS        = 0x00000020;
constexpr DWORD EXTENDED_STARTUPINFO_PRESENT = 0x00080000;
constexpr DWORD CREATE_NO_WINDOW             = 0x08000000;

// The start-up record. Only cb, dwFlags and the three standard handles are read.
struct STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    BYTE* lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};
using LPSTARTUPINFOA = STARTUPINFOA*;

// An attribute list: opaque, in memory the caller allocates with the size that
// InitializeProcThreadAttributeList reports. It points at the values given to
// UpdateProcThreadAttribute, which must stay valid until the list is deleted.
struct PROC_THREAD_ATTRIBUTE_LIST;
using LPPROC_THREAD_ATTRIBUTE_LIST = PROC_THREAD_ATTRIBUTE_LIST*;

// The one attribute supported: an array of HANDLE values, the only descriptors besides 0-2 that
// the child receives.
constexpr DWORD_PTR PROC_THREAD_ATTRIBUTE_HANDLE_LIST = 0x00020002;

struct STARTUPINFOEXA {
    STARTUPINFOA StartupInfo;
    LPPROC_THREAD_ATTRIBUTE_LIST lpAttributeList;
};
using LPSTARTUPINFOEXA = STARTUPINFOEXA*;

// What CreateProcessA fills. hThread is always null and dwThreadId 0: a Linux process has no
// handle for its first thread, and the process handle is all there is.
struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

static_assert(sizeof(STARTUPINFOA) == 104, "the Windows x64 layout");
static_assert(sizeof(STARTUPINFOEXA) == 112, "the Windows x64 layout");
static_assert(sizeof(PROCESS_INFORMATION) == 24, "the Windows x64 layout");

// Prepares an attribute list for `count` attributes (flags must be 0). Reproduces
// InitializeProcThreadAttributeList: with a null `list` (or `*size` too small) it stores the size
// needed in `*size` and gives FALSE with ERROR_INSUFFICIENT_BUFFER; with a list of that size it gives
// TRUE. ERROR_INVALID_PARAMETER for a null `size`, non-zero `flags` or a `count` of 0. Never
// allocates: the caller allocates (HeapAlloc of the process heap, process_heap.hpp). Takes no lock.
BOOL InitializeProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD count, DWORD flags,
                                       SIZE_T* size) noexcept;

// Adds an attribute to a list. Reproduces UpdateProcThreadAttribute for
// PROC_THREAD_ATTRIBUTE_HANDLE_LIST: `value` points at `size` / sizeof(HANDLE) handles and is kept
// by reference, not copied. FALSE with ERROR_NOT_SUPPORTED for another attribute;
// ERROR_INVALID_PARAMETER for a null list or value, non-zero `flags`, a size that is zero or not a
// multiple of sizeof(HANDLE), a non-null `previous` or `return_size`, or an attribute already in the
// list; ERROR_INSUFFICIENT_BUFFER when the list holds as many attributes as it was made for. Never
// allocates; takes no lock.
BOOL UpdateProcThreadAttribute(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD flags, DWORD_PTR attribute,
                               PVOID value, SIZE_T size, PVOID previous, SIZE_T* return_size) noexcept;

// Ends the use of a list (its memory stays the caller's). Reproduces DeleteProcThreadAttributeList;
// a null list is accepted. Never allocates; takes no lock.
void DeleteProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST list) noexcept;

// Starts `application` as a child process. Reproduces CreateProcessA as described at the top of this
// header, with these differences:
//   - `application` must be given (null: ERROR_INVALID_PARAMETER); it is not searched for, and a
//     relative name is taken from the parent's current directory, not from `directory`.
//   - `command_line` is split into the argument vector (argv[0] is its first argument); a null or
//     empty line gives the argument vector { application }. The line is not modified.
//   - `directory` (null: the parent's current directory) is opened in the parent, so that a missing
//     or unusable one fails with ERROR_DIRECTORY, apart from a missing program
//     (ERROR_FILE_NOT_FOUND) or one that may not be executed (ERROR_ACCESS_DENIED). Other failures of
//     the child's exec give their errno (ENOEXEC for a file that is no program).
//   - `environment` is an ANSI block; CREATE_UNICODE_ENVIRONMENT is not supported (ignored).
//   - the security attributes are ignored; the process handle is never inheritable.
//   - with EXTENDED_STARTUPINFO_PRESENT and a handle list: every listed handle must name an open
//     descriptor (ERROR_INVALID_HANDLE) that is inheritable (ERROR_INVALID_PARAMETER); with
//     bInheritHandles FALSE the list passes nothing.
// On success: TRUE, and `*info` holds the process handle (a process descriptor, pidfd, close-on-exec)
// and the process id. Closing that handle with CloseHandle reaps the child when it has ended; a child
// still running then is reaped by the layer's reaper thread when it ends, so no child of the layer
// stays a zombie. On failure: FALSE with the last error set, no child exists and `*info` is
// untouched. ERROR_INVALID_PARAMETER also for a null `startup` or `info`, and for
// EXTENDED_STARTUPINFO_PRESENT with a record whose cb is less than sizeof(STARTUPINFOEXA).
//
// Allocates (the argument and environment vectors, the descriptor plan). Takes no lock of its own:
// launches on several threads run at once, and a descriptor made inheritable for one of them reaches
// every child launched meanwhile with bInheritHandles TRUE and no handle list; a caller that hands
// out inheritable descriptors serialises its launches itself. The first call in the process starts
// the reaper thread (all signals blocked on it), again in a forked child that launches.
BOOL CreateProcessA(LPCSTR application, LPSTR command_line, LPSECURITY_ATTRIBUTES process_attributes,
                    LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles, DWORD creation_flags,
                    LPVOID environment, LPCSTR directory, LPSTARTUPINFOA startup,
                    LPPROCESS_INFORMATION info) noexcept;
