// Processor contexts and exception pointers in the Windows x64 layout.
//
// `CONTEXT` is the 1232-byte register record of the Windows x64 ABI, with its field offsets checked
// below; `EXCEPTION_RECORD` and `EXCEPTION_POINTERS` describe a hardware fault the way a structured
// exception filter receives it. On Linux a fault arrives as a signal: exception_pointers_from_signal
// turns the signal's siginfo and ucontext into these records.
#pragma once

#include <cstddef>

#include "zrpal/base/types.hpp"

struct alignas(16) M128A {
    ULONGLONG Low;
    LONGLONG High;
};

// The 512-byte FXSAVE image.
struct alignas(16) XMM_SAVE_AREA32 {
    WORD ControlWord;
    WORD StatusWord;
    BYTE TagWord;
    BYTE Reserved1;
    WORD ErrorOpcode;
    DWORD ErrorOffset;
    WORD ErrorSelector;
    WORD Reserved2;
    DWORD DataOffset;
    WORD DataSelector;
    WORD Reserved3;
    DWORD MxCsr;
    DWORD MxCsr_Mask;
    M128A FloatRegisters[8];
    M128A XmmRegisters[16];
    BYTE Reserved4[96];
};

struct alignas(16) CONTEXT {
    DWORD64 P1Home, P2Home, P3Home, P4Home, P5Home, P6Home;
    DWORD ContextFlags;
    DWORD MxCsr;
    WORD SegCs, SegDs, SegEs, SegFs, SegGs, SegSs;
    DWORD EFlags;
    DWORD64 Dr0, Dr1, Dr2, Dr3, Dr6, Dr7;
    DWORD64 Rax, Rcx, Rdx, Rbx, Rsp, Rbp, Rsi, Rdi;
    DWORD64 R8, R9, R10, R11, R12, R13, R14, R15;
    DWORD64 Rip;
    XMM_SAVE_AREA32 FltSave;
    M128A VectorRegister[26];
    DWORD64 VectorControl;
    DWORD64 DebugControl;
    DWORD64 LastBranchToRip;
    DWORD64 LastBranchFromRip;
    DWORD64 LastExceptionToRip;
    DWORD64 LastExceptionFromRip;
};
using PCONTEXT = CONTEXT*;

static_assert(sizeof(M128A) == 16 && sizeof(XMM_SAVE_AREA32) == 512, "FXSAVE image layout");
static_assert(sizeof(CONTEXT) == 1232 && alignof(CONTEXT) == 16, "a Windows x64 CONTEXT takes 1232 bytes");
static_assert(offsetof(CONTEXT, ContextFlags) == 0x30 && offsetof(CONTEXT, MxCsr) == 0x34);
static_assert(offsetof(CONTEXT, SegCs) == 0x38 && offsetof(CONTEXT, SegSs) == 0x42);
static_assert(offsetof(CONTEXT, EFlags) == 0x44 && offsetof(CONTEXT, Dr0) == 0x48);
static_assert(offsetof(CONTEXT, Rax) == 0x78 && offsetof(CONTEXT, Rsp) == 0x98);
static_assert(offsetof(CONTEXT, Rbp) == 0xA0 && offsetof(CONTEXT, R8) == 0xB8);
static_assert(offsetof(CONTEXT, R15) == 0xF0 && offsetof(CONTEXT, Rip) == 0xF8);
static_assert(offsetof(CONTEXT, FltSave) == 0x100 && offsetof(CONTEXT, VectorRegister) == 0x300);
static_assert(offsetof(CONTEXT, VectorControl) == 0x4A0 && offsetof(CONTEXT, LastExceptionFromRip) == 0x4C8);

constexpr DWORD CONTEXT_AMD64          = 0x00100000;
constexpr DWORD CONTEXT_CONTROL        = CONTEXT_AMD64 | 0x1;
constexpr DWORD CONTEXT_INTEGER        = CONTEXT_AMD64 | 0x2;
constexpr DWORD CONTEXT_SEGMENTS       = CONTEXT_AMD64 | 0x4;
constexpr DWORD CONTEXT_FLOATING_POINT = CONTEXT_AMD64 | 0x8;
constexpr DWORD CONTEXT_FULL           = CONTEXT_CONTROL | CONTEXT_INTEGER | CONTEXT_FLOATING_POINT;

constexpr DWORD EXCEPTION_MAXIMUM_PARAMETERS = 15;

struct EXCEPTION_RECORD {
    DWORD ExceptionCode;
    DWORD ExceptionFlags;
    EXCEPTION_RECORD* ExceptionRecord;
    PVOID ExceptionAddress;
    DWORD NumberParameters;
    ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
};
using PEXCEPTION_RECORD = EXCEPTION_RECORD*;

struct EXCEPTION_POINTERS {
    PEXCEPTION_RECORD ExceptionRecord;
    PCONTEXT ContextRecord;
};
using PEXCEPTION_POINTERS = EXCEPTION_POINTERS*;

static_assert(sizeof(EXCEPTION_RECORD) == 152 && offsetof(EXCEPTION_RECORD, ExceptionInformation) == 32);
static_assert(sizeof(EXCEPTION_POINTERS) == 16);

constexpr DWORD EXCEPTION_ACCESS_VIOLATION      = 0xC0000005;
constexpr DWORD EXCEPTION_IN_PAGE_ERROR         = 0xC0000006;
constexpr DWORD EXCEPTION_ILLEGAL_INSTRUCTION   = 0xC000001D;
constexpr DWORD EXCEPTION_INT_DIVIDE_BY_ZERO    = 0xC0000094;
constexpr DWORD EXCEPTION_FLT_INVALID_OPERATION = 0xC0000090;
constexpr DWORD EXCEPTION_BREAKPOINT            = 0x80000003;
constexpr DWORD EXCEPTION_NONCONTINUABLE        = 0x1;

// Records the registers of its caller in `context` as they are at the call: Rip is the return
// address, Rsp the stack pointer after the return, every other general register, EFlags, the six
// segment registers, MxCsr and the FXSAVE image (FltSave) as the caller had them. ContextFlags
// becomes CONTEXT_FULL | CONTEXT_SEGMENTS. Not recorded: debug and AVX registers (left as they
// were). `context` must be 16-byte aligned for the FXSAVE image to be written (it is left as it was
// otherwise). Changes no register of the caller; async-signal-safe; never allocates, takes no lock.
extern "C" void RtlCaptureContext(PCONTEXT context) noexcept;

namespace zrpal {

// Fills `record`, `context` and `pointers` from a signal delivered to a handler installed with
// SA_SIGINFO, given the handler's second and third arguments (a siginfo_t and a ucontext_t): the context gets
// every general register, EFlags, Rip, the CS, FS and GS selectors and, when the signal carried them, the
// FXSAVE image and MxCsr; the record gets the exception code of the signal (SIGSEGV access violation, SIGBUS
// in-page error, SIGILL illegal instruction, SIGFPE integer division by zero or invalid floating-point
// operation, SIGTRAP breakpoint, any other signal 0xE0000000 | its number, flagged EXCEPTION_NONCONTINUABLE),
// the faulting instruction as its address and, for an access violation, the two parameters 0/1 (read/write)
// and the faulting address. `pointers` then points at `record` and `context`. Async-signal-safe; never
// allocates, takes no lock.
void exception_pointers_from_signal(const void* info, const void* signal_context, EXCEPTION_RECORD& record,
                                    CONTEXT& context, EXCEPTION_POINTERS& pointers) noexcept;

} // namespace zrpal
