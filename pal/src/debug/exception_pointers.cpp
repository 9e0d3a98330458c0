/*
 * Translates a POSIX signal on x86-64 Linux into the Windows exception structures. The register
 * context is filled first from the signal's machine state, then the record, which takes its
 * address from that context and its code from the signal number. The two are finally tied together
 * through pointers. All storage is the caller's and nothing is allocated.
 */
#include <csignal>
#include <cstring>
#include <ucontext.h>

#include "zrpal/debug/context.hpp"

namespace zrpal {

namespace {

DWORD exception_code_of(int signal_number, int signal_code) noexcept
{
    switch (signal_number) {
    case SIGSEGV:
        return EXCEPTION_ACCESS_VIOLATION;
    case SIGBUS:
        return EXCEPTION_IN_PAGE_ERROR;
    case SIGILL:
        return EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGFPE:
        // Other SIGFPE causes, such as FPE_FLTDIV or FPE_FLTOVF, share the one floating-point
        // code.
        return signal_code == FPE_INTDIV ? EXCEPTION_INT_DIVIDE_BY_ZERO : EXCEPTION_FLT_INVALID_OPERATION;
    case SIGTRAP:
        return EXCEPTION_BREAKPOINT;
    default:
        // Keeps the signal number in the low bits: SIGABRT, 6, becomes 0xE0000006. The leading E
        // is what the record code below tests for.
        return 0xE0000000u | static_cast<DWORD>(signal_number);
    }
}

} // namespace

// Both arguments are read without a null check and must be the siginfo_t and ucontext_t given to
// an SA_SIGINFO handler. On return, pointers refers to record and context, so both must outlive
// its use.
void exception_pointers_from_signal(const void* info_argument, const void* context_argument,
                                    EXCEPTION_RECORD& record, CONTEXT& context,
                                    EXCEPTION_POINTERS& pointers) noexcept
{
    const siginfo_t& info            = *static_cast<const siginfo_t*>(info_argument);
    const ucontext_t& signal_context = *static_cast<const ucontext_t*>(context_argument);
    const greg_t* gregs              = signal_context.uc_mcontext.gregs;
    // Cleared before the fields are filled, so the registers that are not copied read as zero.
    std::memset(&context, 0, sizeof context);
    context.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER | CONTEXT_SEGMENTS;
    context.Rax          = static_cast<DWORD64>(gregs[REG_RAX]);
    context.Rcx          = static_cast<DWORD64>(gregs[REG_RCX]);
    context.Rdx          = static_cast<DWORD64>(gregs[REG_RDX]);
    context.Rbx          = static_cast<DWORD64>(gregs[REG_RBX]);
    context.Rsp          = static_cast<DWORD64>(gregs[REG_RSP]);
    context.Rbp          = static_cast<DWORD64>(gregs[REG_RBP]);
    context.Rsi          = static_cast<DWORD64>(gregs[REG_RSI]);
    context.Rdi          = static_cast<DWORD64>(gregs[REG_RDI]);
    context.R8           = static_cast<DWORD64>(gregs[REG_R8]);
    context.R9           = static_cast<DWORD64>(gregs[REG_R9]);
    context.R10          = static_cast<DWORD64>(gregs[REG_R10]);
    context.R11          = static_cast<DWORD64>(gregs[REG_R11]);
    context.R12          = static_cast<DWORD64>(gregs[REG_R12]);
    context.R13          = static_cast<DWORD64>(gregs[REG_R13]);
    context.R14          = static_cast<DWORD64>(gregs[REG_R14]);
    context.R15          = static_cast<DWORD64>(gregs[REG_R15]);
    context.Rip          = static_cast<DWORD64>(gregs[REG_RIP]);
    context.EFlags       = static_cast<DWORD>(gregs[REG_EFL]);
    // CS, GS and FS packed into one word, 16 bits each from the low end.
    const auto selectors = static_cast<std::uint64_t>(gregs[REG_CSGSFS]);
    // The casts keep the low 16 bits: 0x0000000200010033 gives CS 0x33, GS 1 and FS 2.
    context.SegCs        = static_cast<WORD>(selectors);
    context.SegGs        = static_cast<WORD>(selectors >> 16);
    context.SegFs        = static_cast<WORD>(selectors >> 32);
    if (signal_context.uc_mcontext.fpregs != nullptr) {
        static_assert(sizeof(*signal_context.uc_mcontext.fpregs) == sizeof(XMM_SAVE_AREA32),
                      "the kernel's floating-point state is the FXSAVE image");
        // Copied because the kernel's state lies in the signal frame, which is gone once the
        // handler returns. The floating-point flag is added only here, so without that state a
        // reader is not told that the zeros are valid.
        std::memcpy(&context.FltSave, signal_context.uc_mcontext.fpregs, sizeof context.FltSave);
        context.MxCsr = context.FltSave.MxCsr;
        context.ContextFlags |= CONTEXT_FLOATING_POINT;
    }

    std::memset(&record, 0, sizeof record);
    record.ExceptionCode    = exception_code_of(info.si_signo, info.si_code);
    // Needs Rip filled in above: this is the interrupted instruction, while si_addr below is the
    // memory address it failed on.
    record.ExceptionAddress = reinterpret_cast<PVOID>(context.Rip);
    if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION) {
        // Bit 1 of the page-fault error code tells a write from a read.
        record.NumberParameters        = 2;
        // An error code of 6 has bit 1 set and gives 1, a write; 4 gives 0.
        record.ExceptionInformation[0] = (static_cast<std::uint64_t>(gregs[REG_ERR]) & 2u) != 0 ? 1 : 0;
        record.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(info.si_addr);
    } else if ((record.ExceptionCode & 0xF0000000u) == 0xE0000000u) {
        record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
    }

    pointers.ExceptionRecord = &record;
    pointers.ContextRecord   = &context;
}

} // namespace zrpal
