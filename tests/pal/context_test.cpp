/*
 * Checks two ways of filling a CONTEXT: from live registers through RtlCaptureContext, and from a
 * signal's data through zrpal::exception_pointers_from_signal. The first test plants marker values
 * in assembly and compares the record with them. The second feeds synthetic signal data whose
 * registers hold values derived from their index, so a mixed-up mapping shows. The last raises a
 * real signal, whose handler leaves its result in globals that the test reads once raise has
 * returned.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <ucontext.h>

#include "zrpal/windows.hpp"

namespace {

// What the assembly itself saw around the call, kept apart from the CONTEXT so that the recorded
// values have something independent to be compared with.
struct capture_result {
    std::uint64_t rsp_at_call;
    // The address of the label right behind the call, which is the return address and so the Rip
    // the capture must record.
    std::uint64_t rip_after_call;
    std::uint64_t rax_after;
    unsigned char carry_after;
};

// Loads marker values into registers that getcontext would not record, sets the carry flag, calls
// RtlCaptureContext and reports what the caller saw around the call.
__attribute__((noinline)) capture_result capture_with_markers(CONTEXT& context)
{
    capture_result r{};
    // The call pushes a return address, which would overwrite locals kept in the 128 bytes below
    // rsp, so rsp moves first and is stored after that move. The moves and leaq leave the flags
    // alone, so stc holds until the call; setc must read the carry before addq changes it. The "D"
    // operand puts the context's address in rdi, the first argument register.
    __asm__ __volatile__("subq $128, %%rsp\n\t" // step over the red zone
                         "movabsq $0x1111222233334444, %%rax\n\t"
                         "movabsq $0x5555666677778888, %%r10\n\t"
                         "movabsq $0x99990000AAAABBBB, %%r11\n\t"
                         "movabsq $0x0123456789ABCDEF, %%r12\n\t"
                         "movq %%rsp, %[rsp]\n\t"
                         "leaq 1f(%%rip), %%rcx\n\t"
                         "movq %%rcx, %[rip]\n\t"
                         "stc\n\t"
                         "call RtlCaptureContext\n"
                         "1:\n\t"
                         "setc %[carry]\n\t"
                         "movq %%rax, %[rax]\n\t"
                         "addq $128, %%rsp\n\t"
                         : [rsp] "=m"(r.rsp_at_call), [rip] "=m"(r.rip_after_call), [rax] "=m"(r.rax_after),
                           [carry] "=m"(r.carry_after)
                         : "D"(&context)
                         : "rax", "rcx", "rdx", "rsi", "r8", "r9", "r10", "r11", "r12", "memory", "cc");
    return r;
}

TEST(RtlCaptureContext, RecordsTheCallersRegistersFlagsAndSegments)
{
    CONTEXT context;
    // A pattern fill tells written fields from untouched ones: Dr0 must still consist of 0xCD
    // bytes at the end.
    std::memset(&context, 0xCD, sizeof context);
    const capture_result r = capture_with_markers(context);

    struct row {
        const char* name;
        std::uint64_t actual, expected;
    };
    // Rdi must hold the context's own address, since that was the argument. Bit 1 of the flags
    // register reads as 1 on x86, and 0x33 and 0x2B are the code and stack selectors of 64-bit
    // Linux user processes.
    const row rows[] = {
        {"Rax", context.Rax, 0x1111222233334444},
        {"R10", context.R10, 0x5555666677778888},
        {"R11", context.R11, 0x99990000AAAABBBB},
        {"R12", context.R12, 0x0123456789ABCDEF},
        {"Rdi", context.Rdi, reinterpret_cast<std::uint64_t>(&context)},
        {"Rsp", context.Rsp, r.rsp_at_call},
        {"Rip", context.Rip, r.rip_after_call},
        {"carry flag", context.EFlags & 1u, 1},
        {"reserved flag bit 1", (context.EFlags >> 1) & 1u, 1},
        {"ContextFlags", context.ContextFlags, CONTEXT_FULL | CONTEXT_SEGMENTS},
        {"SegCs", context.SegCs, 0x33},
        {"SegSs", context.SegSs, 0x2B},
        {"MxCsr matches the FXSAVE image", context.MxCsr, context.FltSave.MxCsr},
    };
    for (const row& x : rows)
        EXPECT_EQ(x.actual, x.expected) << x.name;
    EXPECT_EQ(r.rax_after, 0x1111222233334444u) << "RAX changed by the capture";
    EXPECT_EQ(r.carry_after, 1) << "flags changed by the capture";
    EXPECT_EQ(context.Dr0, 0xCDCDCDCDCDCDCDCDu) << "debug registers are not recorded";
}

ucontext_t signal_context_with(std::uint64_t rip, std::uint64_t error_code)
{
    ucontext_t uc;
    std::memset(&uc, 0, sizeof uc);
    // Register i gets 0x100 + i, so two swapped registers cannot pass. The specific values below
    // overwrite some entries and must therefore come after this loop.
    for (int i = 0; i < NGREG; ++i)
        uc.uc_mcontext.gregs[i] = 0x100 + i;
    uc.uc_mcontext.gregs[REG_RIP]    = static_cast<greg_t>(rip);
    uc.uc_mcontext.gregs[REG_ERR]    = static_cast<greg_t>(error_code);
    // The selectors are packed 16 bits each from the low end, cs first, then gs, then fs:
    // 0x0000000500040033 splits into 0x33, 4 and 5.
    uc.uc_mcontext.gregs[REG_CSGSFS] = static_cast<greg_t>(0x0000000500040033ull); // fs 5, gs 4, cs 0x33
    uc.uc_mcontext.gregs[REG_EFL]    = 0x246;
    // Null stands for a signal frame without a floating-point image, which must show in
    // ContextFlags.
    uc.uc_mcontext.fpregs            = nullptr;
    return uc;
}

TEST(ExceptionPointersFromSignal, TranslatesSignalsRegistersAndFaultAddress)
{
    struct row {
        int signal_number, signal_code;
        std::uint64_t error_code;
        DWORD code;
        DWORD parameters;
        ULONG_PTR access; // 0 read, 1 write
        DWORD flags;
    };
    // For SIGSEGV, bit 1 of the error code tells a write from a read: 0x4 has it clear and gives
    // access 0, 0x6 has it set and gives access 1. SIGABRT has no exception code of its own here,
    // so its number is merged into 0xE0000000: 6 gives 0xE0000006.
    const row rows[] = {
        {SIGSEGV, SEGV_MAPERR, 0x4, EXCEPTION_ACCESS_VIOLATION, 2, 0, 0},
        {SIGSEGV, SEGV_ACCERR, 0x6, EXCEPTION_ACCESS_VIOLATION, 2, 1, 0},
        {SIGBUS, BUS_ADRERR, 0, EXCEPTION_IN_PAGE_ERROR, 0, 0, 0},
        {SIGILL, ILL_ILLOPC, 0, EXCEPTION_ILLEGAL_INSTRUCTION, 0, 0, 0},
        {SIGFPE, FPE_INTDIV, 0, EXCEPTION_INT_DIVIDE_BY_ZERO, 0, 0, 0},
        {SIGFPE, FPE_FLTINV, 0, EXCEPTION_FLT_INVALID_OPERATION, 0, 0, 0},
        {SIGTRAP, TRAP_BRKPT, 0, EXCEPTION_BREAKPOINT, 0, 0, 0},
        {SIGABRT, 0, 0, 0xE0000000u | SIGABRT, 0, 0, EXCEPTION_NONCONTINUABLE},
    };
    for (const row& x : rows) {
        SCOPED_TRACE(x.signal_number);
        siginfo_t info;
        std::memset(&info, 0, sizeof info);
        info.si_signo       = x.signal_number;
        info.si_code        = x.signal_code;
        // This differs from the instruction pointer 0x401234 so that the two cannot be confused:
        // ExceptionAddress must be the instruction, while the data address appears only in
        // ExceptionInformation[1].
        info.si_addr        = reinterpret_cast<void*>(0xDEAD0000);
        const ucontext_t uc = signal_context_with(0x401234, x.error_code);
        EXCEPTION_RECORD record;
        CONTEXT context;
        EXCEPTION_POINTERS pointers;
        zrpal::exception_pointers_from_signal(&info, &uc, record, context, pointers);
        EXPECT_EQ(pointers.ExceptionRecord, &record);
        EXPECT_EQ(pointers.ContextRecord, &context);
        EXPECT_EQ(record.ExceptionCode, x.code);
        EXPECT_EQ(record.ExceptionFlags, x.flags);
        EXPECT_EQ(record.ExceptionAddress, reinterpret_cast<void*>(0x401234));
        EXPECT_EQ(record.NumberParameters, x.parameters);
        if (x.parameters == 2) {
            EXPECT_EQ(record.ExceptionInformation[0], x.access);
            EXPECT_EQ(record.ExceptionInformation[1], 0xDEAD0000u);
        }
        EXPECT_EQ(context.Rip, 0x401234u);
        EXPECT_EQ(context.Rax, static_cast<DWORD64>(0x100 + REG_RAX));
        EXPECT_EQ(context.R15, static_cast<DWORD64>(0x100 + REG_R15));
        EXPECT_EQ(context.Rsp, static_cast<DWORD64>(0x100 + REG_RSP));
        EXPECT_EQ(context.EFlags, 0x246u);
        EXPECT_EQ(context.SegCs, 0x33);
        EXPECT_EQ(context.SegGs, 4);
        EXPECT_EQ(context.SegFs, 5);
        // CONTEXT_FLOATING_POINT contains the architecture bit CONTEXT_AMD64 besides its own bit,
        // so a masked result of just CONTEXT_AMD64 means that the floating-point part is not
        // marked as present.
        EXPECT_EQ(context.ContextFlags & CONTEXT_FLOATING_POINT, CONTEXT_AMD64)
            << "no FXSAVE image was given";
    }
}

CONTEXT signalled_context;
// volatile sig_atomic_t is the type the C and C++ standards let a handler write, and it makes the
// test read the value again after raise.
volatile sig_atomic_t signal_seen = 0;

void on_signal(int, siginfo_t* info, void* uc)
{
    // The record and the pointers end with the handler; only the global CONTEXT may be looked at
    // afterwards.
    EXCEPTION_RECORD record;
    EXCEPTION_POINTERS pointers;
    zrpal::exception_pointers_from_signal(info, uc, record, signalled_context, pointers);
    signal_seen = 1;
}

TEST(ExceptionPointersFromSignal, ARealSignalCarriesTheFloatingPointImage)
{
    struct sigaction action, previous;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = on_signal;
    // SA_SIGINFO selects the three-argument handler; without it the signal information and context
    // would not be passed.
    action.sa_flags     = SA_SIGINFO;
    sigaction(SIGUSR1, &action, &previous);
    // raise returns only after the handler has run in this thread, so the test needs no waiting
    // before it checks signal_seen.
    raise(SIGUSR1);
    sigaction(SIGUSR1, &previous, nullptr);
    ASSERT_EQ(signal_seen, 1);
    EXPECT_EQ(signalled_context.ContextFlags & CONTEXT_FLOATING_POINT, CONTEXT_FLOATING_POINT);
    EXPECT_EQ(signalled_context.MxCsr, signalled_context.FltSave.MxCsr);
    EXPECT_NE(signalled_context.Rip, 0u);
    EXPECT_EQ(signalled_context.SegCs, 0x33);
}

} // namespace
