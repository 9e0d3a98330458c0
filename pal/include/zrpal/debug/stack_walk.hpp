// Stack capture and stack walks.
//
// Both unwind by the call-frame tables (.eh_frame) of the loaded modules, which the loader finds
// lock-free (_dl_find_object), and read the stack through probed reads (process_vm_readv on the
// process itself, one probe per page), so that a damaged stack or context ends the walk instead of
// faulting. Where the kernel refuses the probe altogether (a sandbox that forbids process_vm_readv),
// reads go unprobed and a damaged stack can fault as it would without the probe. Neither allocates, takes a
// lock or touches dynamic thread-local storage, also on their first call in a process or a thread: both are
// async-signal-safe. No unwinding library is linked or loaded (one linked in would replace the
// unwinder that C++ exceptions use and make every throw many times slower).
#pragma once

#include <cstddef>

#include "zrpal/base/types.hpp"
#include "zrpal/debug/context.hpp"

using PDWORD = DWORD*;

constexpr DWORD IMAGE_FILE_MACHINE_AMD64 = 0x8664;

// Fills `frames` with up to `count` return addresses of the calling thread, innermost first: frame 0
// lies in the function that called RtlCaptureStackBackTrace, frame 1 in its caller, and so on; `skip`
// drops that many innermost frames first. Returns the number stored (at most 65535). `hash`, when not
// null, receives the 32-bit sum of the stored addresses. The walk ends at the outermost frame, at a
// frame outside every module or without call-frame information (generated code), and at a frame whose
// stack cannot be read (a corrupt stack). Never allocates, takes no lock, uses only initial-exec
// thread-local storage, async-signal-safe; the first call on a thread probes the stack pages it reads
// (one system call per page), later ones only pages not seen before. Keeps the last error. The rules of
// frames already seen are kept in a process-wide table of fixed size. Never fails otherwise.
WORD RtlCaptureStackBackTrace(DWORD skip, DWORD count, PVOID* frames, PDWORD hash) noexcept;

enum ADDRESS_MODE { AddrMode1616, AddrMode1632, AddrModeReal, AddrModeFlat };

struct ADDRESS64 {
    DWORD64 Offset;
    WORD Segment;
    ADDRESS_MODE Mode;
};
static_assert(sizeof(ADDRESS64) == 16);

struct KDHELP64 {
    DWORD64 Thread;
    DWORD ThCallbackStack;
    DWORD ThCallbackBStore;
    DWORD NextCallback;
    DWORD FramePointer;
    DWORD64 KiCallUserMode;
    DWORD64 KeUserCallbackDispatcher;
    DWORD64 SystemRangeStart;
    DWORD64 KiUserExceptionDispatcher;
    DWORD64 StackBase;
    DWORD64 StackLimit;
    DWORD BuildVersion;
    DWORD RetpolineStubFunctionTableSize;
    DWORD64 RetpolineStubFunctionTable;
    DWORD RetpolineStubOffset;
    DWORD RetpolineStubSize;
    DWORD64 Reserved0[2];
};

struct STACKFRAME64 {
    ADDRESS64 AddrPC;
    ADDRESS64 AddrReturn;
    ADDRESS64 AddrFrame;
    ADDRESS64 AddrStack;
    ADDRESS64 AddrBStore;
    PVOID FuncTableEntry;
    DWORD64 Params[4];
    BOOL Far;
    BOOL Virtual;
    DWORD64 Reserved[3];
    KDHELP64 KdHelp;
};
using LPSTACKFRAME64 = STACKFRAME64*;
static_assert(sizeof(KDHELP64) == 112 && sizeof(STACKFRAME64) == 264, "the x64 layouts");
static_assert(offsetof(STACKFRAME64, FuncTableEntry) == 80 && offsetof(STACKFRAME64, Reserved) == 128);

using PREAD_PROCESS_MEMORY_ROUTINE64   = BOOL (*)(HANDLE, DWORD64, PVOID, DWORD, LPDWORD);
using PFUNCTION_TABLE_ACCESS_ROUTINE64 = PVOID (*)(HANDLE, DWORD64);
using PGET_MODULE_BASE_ROUTINE64       = DWORD64 (*)(HANDLE, DWORD64);
using PTRANSLATE_ADDRESS_ROUTINE64     = DWORD64 (*)(HANDLE, HANDLE, ADDRESS64*);

// One step of a walk over the stack that `context` (a CONTEXT) describes, within the calling process.
// The caller zero-fills `frame` before the first call and passes the same frame and context to every
// call. The first call returns the frame of the context itself (AddrPC = Rip, taken as the instruction
// to run, not as a return address: a fault at a function's first instruction is in that function);
// each later call unwinds one frame, writing the caller's registers (Rip, Rsp, the callee-saved Rbx,
// Rbp, R12-R15 and, out of a signal handler's frame, every general register) into `context`. Each
// frame gets AddrPC (its instruction address), AddrReturn (the next frame's, 0 when there is none),
// AddrFrame (its canonical frame address: the stack pointer before the call that entered it, never 0
// for a real frame) and AddrStack (its stack pointer), flat mode. Returns FALSE at the end of the
// stack, when the frame's instruction lies outside every module or has no call-frame information,
// when the memory its unwinding reads is not readable (a wild stack or frame pointer: every read is
// probed first, so a damaged context ends the walk instead of faulting), for a machine type other
// than IMAGE_FILE_MACHINE_AMD64 or a null frame or context (ERROR_INVALID_PARAMETER). `process` and
// `thread` are not used (the calling process is walked); the routines are not called (the layer
// reads memory and finds the call-frame tables itself). Reserved[0] to Reserved[2] of `frame` hold
// the walk's state (Reserved[2]: the stack pages the walk found readable, which later calls of the
// walk read without probing; on the first call, for a context on the calling thread's stack, the pages
// a capture of that stack finds readable serve as well, and are kept for the thread's later walks):
// the caller zeroes the frame before the first call and leaves them alone. Each call unwinds one
// frame: the caller's registers it computes for AddrReturn are kept, in initial-exec thread-local
// storage, for the walk's next call, which takes them when its frame record, count and context's
// registers are those the call left (a walk in a signal handler that interrupts a call computes
// without them). Never allocates, takes no lock, async-signal-safe.
BOOL StackWalk64(DWORD machine, HANDLE process, HANDLE thread, LPSTACKFRAME64 frame, PVOID context,
                 PREAD_PROCESS_MEMORY_ROUTINE64 read_memory, PFUNCTION_TABLE_ACCESS_ROUTINE64 function_table,
                 PGET_MODULE_BASE_ROUTINE64 module_base, PTRANSLATE_ADDRESS_ROUTINE64 translate) noexcept;
