#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <functional>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "../support/cold_calls.hpp"
#include "zrpal/windows.hpp"

// A function whose first instruction faults (a load from address 0), placed right after the end of a
// function whose last rule row puts the return address 56 bytes up the stack: a walk that looked up
// the fault's instruction one byte before, as if it were a return address, would take that row.
extern "C" void zrfl_test_before_fault_at_entry();
extern "C" void zrfl_test_fault_at_entry();
__asm__(".text\n"
        ".p2align 4\n"
        ".type zrfl_test_before_fault_at_entry, @function\n"
        "zrfl_test_before_fault_at_entry:\n"
        ".cfi_startproc\n"
        "subq $56, %rsp\n"
        ".cfi_adjust_cfa_offset 56\n"
        "nop\n"
        ".cfi_endproc\n"
        ".size zrfl_test_before_fault_at_entry, .-zrfl_test_before_fault_at_entry\n"
        ".type zrfl_test_fault_at_entry, @function\n"
        "zrfl_test_fault_at_entry:\n"
        ".cfi_startproc\n"
        "movq 0, %rax\n"
        "ret\n"
        ".cfi_endproc\n"
        ".size zrfl_test_fault_at_entry, .-zrfl_test_fault_at_entry\n");

// Saves the caller's rbx, rbp, r12, r13, r14 and r15 into incoming[0..5], pushes them (rbp as a frame
// pointer that then defines the frame address), gives rbx and r12 to r15 the values 0x1111, 0x1212,
// ... 0x1515 and calls callback(argument) with them.
extern "C" void zrfl_test_saves_registers(void (*callback)(void*), std::uint64_t* incoming, void* argument);
__asm__(".text\n"
        ".p2align 4\n"
        ".type zrfl_test_saves_registers, @function\n"
        "zrfl_test_saves_registers:\n"
        ".cfi_startproc\n"
        "movq %rbx, 0(%rsi)\n"
        "movq %rbp, 8(%rsi)\n"
        "movq %r12, 16(%rsi)\n"
        "movq %r13, 24(%rsi)\n"
        "movq %r14, 32(%rsi)\n"
        "movq %r15, 40(%rsi)\n"
        "pushq %rbp\n"
        ".cfi_adjust_cfa_offset 8\n"
        ".cfi_offset %rbp, -16\n"
        "movq %rsp, %rbp\n"
        ".cfi_def_cfa_register %rbp\n"
        "pushq %rbx\n"
        ".cfi_offset %rbx, -24\n"
        "pushq %r12\n"
        ".cfi_offset %r12, -32\n"
        "pushq %r13\n"
        ".cfi_offset %r13, -40\n"
        "pushq %r14\n"
        ".cfi_offset %r14, -48\n"
        "pushq %r15\n"
        ".cfi_offset %r15, -56\n"
        "subq $8, %rsp\n"
        "movq %rdi, %rax\n"
        "movq %rdx, %rdi\n"
        "movq $0x1111, %rbx\n"
        "movq $0x1212, %r12\n"
        "movq $0x1313, %r13\n"
        "movq $0x1414, %r14\n"
        "movq $0x1515, %r15\n"
        "call *%rax\n"
        "addq $8, %rsp\n"
        "popq %r15\n"
        "popq %r14\n"
        "popq %r13\n"
        "popq %r12\n"
        "popq %rbx\n"
        "popq %rbp\n"
        ".cfi_def_cfa %rsp, 8\n"
        "ret\n"
        ".cfi_endproc\n"
        ".size zrfl_test_saves_registers, .-zrfl_test_saves_registers\n");

namespace {

struct capture_here_result {
    WORD count;
    void* return_address;
};

__attribute__((noinline)) capture_here_result capture_here(DWORD skip, DWORD count, PVOID* frames,
                                                           DWORD* hash)
{
    capture_here_result r{};
    r.count          = RtlCaptureStackBackTrace(skip, count, frames, hash);
    r.return_address = __builtin_return_address(0);
    __asm__ __volatile__("" ::: "memory");
    return r;
}

__attribute__((noinline)) capture_here_result one_level_deeper(DWORD skip, DWORD count, PVOID* frames,
                                                               DWORD* hash)
{
    capture_here_result r = capture_here(skip, count, frames, hash);
    __asm__ __volatile__("" ::: "memory");
    return r;
}

TEST(RtlCaptureStackBackTrace, FrameZeroLiesInTheCallerAndSkipDropsFrames)
{
    PVOID frames[64]            = {};
    DWORD hash                  = 0;
    const capture_here_result r = one_level_deeper(0, 64, frames, &hash);
    ASSERT_GE(r.count, 3);
    EXPECT_EQ(frames[1], r.return_address) << "frame 0 must be in capture_here, frame 1 in its caller";
    DWORD sum = 0;
    for (WORD i = 0; i < r.count; ++i) {
        EXPECT_NE(frames[i], nullptr);
        sum += static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(frames[i]));
    }
    EXPECT_EQ(hash, sum);

    PVOID skipped[64]           = {};
    const capture_here_result s = one_level_deeper(1, 64, skipped, nullptr);
    EXPECT_EQ(s.count, r.count - 1);
    EXPECT_EQ(skipped[0], s.return_address);
}

TEST(RtlCaptureStackBackTrace, KeepsToTheCountAndToleratesEmptyRequests)
{
    PVOID frames[4] = {};
    frames[2]       = reinterpret_cast<PVOID>(0x1234);
    EXPECT_EQ(RtlCaptureStackBackTrace(0, 2, frames, nullptr), 2);
    EXPECT_EQ(frames[2], reinterpret_cast<PVOID>(0x1234));
    DWORD hash = 77;
    EXPECT_EQ(RtlCaptureStackBackTrace(0, 0, frames, &hash), 0);
    EXPECT_EQ(hash, 0u);
    EXPECT_EQ(RtlCaptureStackBackTrace(0, 4, nullptr, nullptr), 0);
    EXPECT_EQ(RtlCaptureStackBackTrace(10000, 4, frames, nullptr), 0) << "more skipped than there are frames";
}

// Walks from a context captured in this function and, for comparison, captures the stack here.
__attribute__((noinline)) void walk_from_here(DWORD64* walked, int& walked_count, PVOID* captured,
                                              int& captured_count, DWORD64& context_rip)
{
    alignas(16) CONTEXT context;
    RtlCaptureContext(&context);
    context_rip    = context.Rip;
    captured_count = RtlCaptureStackBackTrace(0, 64, captured, nullptr);
    STACKFRAME64 frame;
    std::memset(&frame, 0, sizeof frame);
    walked_count = 0;
    while (walked_count < 64 &&
           StackWalk64(IMAGE_FILE_MACHINE_AMD64, GetCurrentProcess(), GetCurrentThread(), &frame, &context,
                       nullptr, SymFunctionTableAccess64, SymGetModuleBase64, nullptr)) {
        EXPECT_EQ(frame.AddrPC.Mode, AddrModeFlat);
        EXPECT_NE(frame.AddrFrame.Offset, 0u);
        EXPECT_EQ(frame.AddrStack.Offset, context.Rsp);
        walked[walked_count++] = frame.AddrPC.Offset;
    }
    __asm__ __volatile__("" ::: "memory");
}

TEST(StackWalk64, StartsAtTheContextAndFollowsTheCallers)
{
    DWORD64 walked[64];
    PVOID captured[64];
    int walked_count = 0, captured_count = 0;
    DWORD64 rip = 0;
    walk_from_here(walked, walked_count, captured, captured_count, rip);
    ASSERT_GE(walked_count, 3);
    EXPECT_EQ(walked[0], rip);
    // Below frame 0 both see the same callers (frame 0 differs: two different calls in one function).
    EXPECT_EQ(walked_count, captured_count);
    for (int i = 1; i < std::min(walked_count, captured_count); ++i)
        EXPECT_EQ(walked[i], reinterpret_cast<DWORD64>(captured[i])) << "frame " << i;
}

// What each step of a walk returned: the frame's addresses and the registers it left in the context.
struct walk_step {
    DWORD64 pc, return_address, frame_address, stack;
    DWORD64 registers[6];
    bool operator==(const walk_step& o) const
    {
        return pc == o.pc && return_address == o.return_address && frame_address == o.frame_address &&
               stack == o.stack && std::equal(registers, registers + 6, o.registers);
    }
};

struct walk_in_steps {
    CONTEXT context;
    STACKFRAME64 frame;
    std::vector<walk_step> steps;
    bool ended = false;

    explicit walk_in_steps(const CONTEXT& from) : context(from) { std::memset(&frame, 0, sizeof frame); }
    void step()
    {
        if (ended || steps.size() == 64 ||
            !StackWalk64(IMAGE_FILE_MACHINE_AMD64, GetCurrentProcess(), GetCurrentThread(), &frame, &context,
                         nullptr, nullptr, nullptr, nullptr)) {
            ended = true;
            return;
        }
        steps.push_back({frame.AddrPC.Offset,
                         frame.AddrReturn.Offset,
                         frame.AddrFrame.Offset,
                         frame.AddrStack.Offset,
                         {context.Rbx, context.Rbp, context.R12, context.R13, context.R14, context.R15}});
    }
};

std::vector<walk_step> walk_alone(const CONTEXT& from)
{
    walk_in_steps walk(from);
    while (!walk.ended)
        walk.step();
    return walk.steps;
}

// Runs `at_depth` from `depth` nested calls.
__attribute__((noinline)) void descend(int depth, const std::function<void()>& at_depth)
{
    if (depth > 0)
        descend(depth - 1, at_depth);
    else
        at_depth();
    __asm__ __volatile__("" ::: "memory");
}

TEST(StackWalk64, WalksTakenInTurnsOnOneThreadEachSeeWhatTheyWouldAlone)
{
    alignas(16) CONTEXT outer;
    RtlCaptureContext(&outer);
    descend(3, [&] {
        alignas(16) CONTEXT inner;
        RtlCaptureContext(&inner);
        const std::vector<walk_step> alone_outer = walk_alone(outer), alone_inner = walk_alone(inner);
        ASSERT_GE(alone_outer.size(), 3u);
        ASSERT_GE(alone_inner.size(), alone_outer.size() + 3);
        EXPECT_EQ(alone_inner, walk_alone(inner)) << "a walk repeats";

        walk_in_steps a(outer), b(inner);
        while (!a.ended || !b.ended) {
            a.step();
            b.step();
            b.step();
            walk_alone(outer); // a whole walk between two steps of the others
        }
        EXPECT_EQ(a.steps, alone_outer);
        EXPECT_EQ(b.steps, alone_inner);

        // A register changed between two steps is the one the next step starts from (rax: no frame
        // restores it), as in a walk in another frame record from the same state.
        walk_in_steps c(inner);
        c.step();
        c.context.Rax ^= 0x5A5A;
        const DWORD64 changed = c.context.Rax;
        walk_in_steps d       = c;
        c.step();
        d.step();
        ASSERT_EQ(c.steps.size(), 2u);
        ASSERT_EQ(d.steps.size(), 2u);
        EXPECT_EQ(c.steps[1], d.steps[1]);
        EXPECT_EQ(c.context.Rax, changed);
        EXPECT_EQ(d.context.Rax, changed);
    });
}

// A capture and a whole walk from a context, storing into fixed arrays.
int capture_and_walk() noexcept
{
    PVOID captured[64];
    int frames = RtlCaptureStackBackTrace(0, 64, captured, nullptr);
    alignas(16) CONTEXT context;
    RtlCaptureContext(&context);
    STACKFRAME64 frame;
    std::memset(&frame, 0, sizeof frame);
    while (frames < 256 && StackWalk64(IMAGE_FILE_MACHINE_AMD64, GetCurrentProcess(), GetCurrentThread(),
                                       &frame, &context, nullptr, nullptr, nullptr, nullptr))
        ++frames;
    return frames;
}

TEST(StackWalk64, AllocatesNothingFirstInTheProcessAndOnANewThread)
{
    EXPECT_EQ(zrfl_test::allocations_on_a_new_thread([] { EXPECT_GT(capture_and_walk(), 2); }), 0);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(zrfl_test::exit_with_allocations_of([] { capture_and_walk(); }), ::testing::ExitedWithCode(0),
                "allocations=0");
}

// rbx, rbp and r12 to r15 of the three frames above the context the callback takes: its own, the
// one of zrfl_test_saves_registers and that one's caller.
struct saved_registers_walk {
    bool walked             = false;
    DWORD64 registers[3][6] = {};
};

__attribute__((noinline)) void walk_three_frames(void* argument)
{
    auto& walk = *static_cast<saved_registers_walk*>(argument);
    CONTEXT context;
    RtlCaptureContext(&context);
    STACKFRAME64 frame;
    std::memset(&frame, 0, sizeof frame);
    for (int i = 0; i < 3; ++i) {
        if (!StackWalk64(IMAGE_FILE_MACHINE_AMD64, GetCurrentProcess(), GetCurrentThread(), &frame, &context,
                         nullptr, nullptr, nullptr, nullptr))
            return;
        const DWORD64 now[6] = {context.Rbx, context.Rbp, context.R12, context.R13, context.R14, context.R15};
        std::copy(now, now + 6, walk.registers[i]);
    }
    walk.walked = true;
    __asm__ __volatile__("" ::: "memory");
}

TEST(StackWalk64, RestoresTheRegistersThatAFrameSavedAlsoWhenItsRulesAreRemembered)
{
    // The second round walks the same frames by the rules the first one remembered.
    for (int round = 0; round < 2; ++round) {
        saved_registers_walk walk;
        std::uint64_t incoming[6] = {};
        zrfl_test_saves_registers(walk_three_frames, incoming, &walk);
        ASSERT_TRUE(walk.walked) << "round " << round;
        const DWORD64 set_by_it[6] = {0x1111, walk.registers[1][1], 0x1212, 0x1313, 0x1414, 0x1515};
        for (int r = 0; r < 6; ++r) {
            EXPECT_EQ(walk.registers[1][r], set_by_it[r]) << "register " << r << ", round " << round;
            EXPECT_EQ(walk.registers[2][r], incoming[r]) << "register " << r << ", round " << round;
        }
    }
}

TEST(StackWalk64, StopsAtAContextOutsideEveryModuleAndRejectsBadArguments)
{
    alignas(16) CONTEXT context;
    std::memset(&context, 0, sizeof context);
    context.Rip = 0x10;
    context.Rsp = 0x20;
    STACKFRAME64 frame;
    std::memset(&frame, 0, sizeof frame);
    ASSERT_TRUE(StackWalk64(IMAGE_FILE_MACHINE_AMD64, GetCurrentProcess(), GetCurrentThread(), &frame,
                            &context, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(frame.AddrPC.Offset, 0x10u) << "the first frame is the context's own";
    EXPECT_FALSE(StackWalk64(IMAGE_FILE_MACHINE_AMD64, GetCurrentProcess(), GetCurrentThread(), &frame,
                             &context, nullptr, nullptr, nullptr, nullptr));

    struct row {
        DWORD machine;
        bool frame;
        bool context;
    };
    for (const row& x : {row{0x14C, true, true}, row{IMAGE_FILE_MACHINE_AMD64, false, true},
                         row{IMAGE_FILE_MACHINE_AMD64, true, false}}) {
        std::memset(&frame, 0, sizeof frame);
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(StackWalk64(x.machine, GetCurrentProcess(), GetCurrentThread(),
                                 x.frame ? &frame : nullptr, x.context ? &context : nullptr, nullptr, nullptr,
                                 nullptr, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
}

// Captures inside a comparison that qsort calls: the frames pass through the C library, which
// has no frame pointers.
std::vector<void*> captured_in_compare, backtrace_in_compare;

int compare_and_capture(const void* a, const void* b)
{
    if (captured_in_compare.empty()) {
        PVOID frames[64];
        void* peer[65];
        const WORD count     = RtlCaptureStackBackTrace(0, 64, frames, nullptr);
        const int peer_count = backtrace(peer, 65);
        captured_in_compare.assign(frames, frames + count);
        backtrace_in_compare.assign(peer, peer + peer_count);
    }
    return *static_cast<const int*>(a) - *static_cast<const int*>(b);
}

TEST(RtlCaptureStackBackTrace, AgreesWithTheCLibraryThroughFramesWithoutFramePointers)
{
    int values[] = {3, 1, 2};
    captured_in_compare.clear();
    std::qsort(values, 3, sizeof(int), compare_and_capture);
    ASSERT_GE(captured_in_compare.size(), 4u);
    // From the comparison's caller outwards both list the same frames (a sanitizer's interceptor of
    // backtrace adds a frame of its own at the inner end).
    const auto common =
        std::find(backtrace_in_compare.begin(), backtrace_in_compare.end(), captured_in_compare[1]);
    ASSERT_NE(common, backtrace_in_compare.end());
    EXPECT_EQ(std::vector<void*>(captured_in_compare.begin() + 1, captured_in_compare.end()),
              std::vector<void*>(common, backtrace_in_compare.end()));
}

// What a SIGSEGV handler saw of the fault and the stack.
struct fault_evidence {
    DWORD64 context_rip, return_address;
    DWORD64 walked[16];
    int walked_count;
    PVOID captured[64];
    WORD captured_count;
};
fault_evidence evidence;
sigjmp_buf after_fault;

void walk_from_the_fault(int, siginfo_t* info, void* signal_context)
{
    EXCEPTION_RECORD record;
    alignas(16) CONTEXT context;
    EXCEPTION_POINTERS pointers;
    zrpal::exception_pointers_from_signal(info, signal_context, record, context, pointers);
    evidence.context_rip    = context.Rip;
    evidence.return_address = *reinterpret_cast<const DWORD64*>(context.Rsp);
    STACKFRAME64 frame;
    std::memset(&frame, 0, sizeof frame);
    evidence.walked_count = 0;
    while (evidence.walked_count < 16 &&
           StackWalk64(IMAGE_FILE_MACHINE_AMD64, GetCurrentProcess(), GetCurrentThread(), &frame, &context,
                       nullptr, nullptr, nullptr, nullptr))
        evidence.walked[evidence.walked_count++] = frame.AddrPC.Offset;
    // The handler's own stack, through the kernel's signal frame into the faulting function.
    evidence.captured_count = RtlCaptureStackBackTrace(0, 64, evidence.captured, nullptr);
    siglongjmp(after_fault, 1);
}

TEST(StackWalk64, AFaultAtAFunctionsFirstInstructionIsInThatFunctionAndKeepsItsCaller)
{
    struct sigaction action, previous;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = walk_from_the_fault;
    action.sa_flags     = SA_SIGINFO;
    sigaction(SIGSEGV, &action, &previous);
    std::memset(&evidence, 0, sizeof evidence);
    if (sigsetjmp(after_fault, 1) == 0)
        zrfl_test_fault_at_entry();
    sigaction(SIGSEGV, &previous, nullptr);

    const auto entry = reinterpret_cast<DWORD64>(&zrfl_test_fault_at_entry);
    ASSERT_EQ(evidence.context_rip, entry);
    ASSERT_GE(evidence.walked_count, 3);
    EXPECT_EQ(evidence.walked[0], entry);
    EXPECT_EQ(evidence.walked[1], evidence.return_address) << "the caller of the faulting function";

    // The capture in the handler goes on from the signal frame at the exact faulting instruction.
    const PVOID* at = std::find(evidence.captured, evidence.captured + evidence.captured_count,
                                reinterpret_cast<PVOID>(entry));
    ASSERT_NE(at, evidence.captured + evidence.captured_count);
    ASSERT_LT(at + 1, evidence.captured + evidence.captured_count);
    EXPECT_EQ(at[1], reinterpret_cast<PVOID>(evidence.return_address));
}

// A context captured in a function that keeps a frame pointer, so that unwinding its frame reads
// through rbp (and only through rbp: with a wild stack pointer the walk still finds its caller). The
// function has returned when the walks run, so the frames beyond its caller are not to be trusted.
__attribute__((noinline)) void capture_a_context(CONTEXT& context)
{
    RtlCaptureContext(&context);
    __asm__ __volatile__("" ::: "memory");
}

TEST(StackWalk64, ADamagedContextEndsTheWalkInsteadOfFaulting)
{
    const long page    = sysconf(_SC_PAGESIZE);
    void* inaccessible = mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    void* unmapped     = mmap(nullptr, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(inaccessible, MAP_FAILED);
    ASSERT_NE(unmapped, MAP_FAILED);
    munmap(unmapped, page);
    const auto wild_a = reinterpret_cast<DWORD64>(inaccessible) + 64;
    const auto wild_b = reinterpret_cast<DWORD64>(unmapped) + 64;
    // A stack of junk: return addresses nowhere, frame pointers into the inaccessible page.
    std::vector<DWORD64> junk(64, wild_a);

    alignas(16) CONTEXT good;
    capture_a_context(good);
    struct row {
        const char* what;
        DWORD64 rip, rsp, rbp;
        int at_most;
    };
    const DWORD64 keep = ~DWORD64(0);
    // With a wild stack pointer only the context's own frame is sure: its function's rule reads its
    // caller through rbp, and how far the stale frames beyond lead depends on what the compiler left
    // in them. Those rows check that the walk ends without a fault.
    const int stale  = 64;
    const row rows[] = {
        {"stack pointer 0x10", keep, 0x10, keep, stale},
        {"stack pointer in an inaccessible page", keep, wild_a, keep, stale},
        {"stack pointer in an unmapped page", keep, wild_b, keep, stale},
        {"frame pointer in an inaccessible page", keep, keep, wild_a, 1},
        {"frame pointer in an unmapped page", keep, keep, wild_b, 1},
        {"instruction pointer 0", 0, keep, keep, 1},
        {"instruction pointer in an unmapped page", wild_b, keep, keep, 1},
        {"instruction pointer in an inaccessible page", wild_a, keep, keep, 1},
        {"stack of junk", keep, reinterpret_cast<DWORD64>(junk.data()),
         reinterpret_cast<DWORD64>(junk.data()), 2},
    };
    for (const row& x : rows) {
        SCOPED_TRACE(x.what);
        alignas(16) CONTEXT context = good;
        if (x.rip != keep)
            context.Rip = x.rip;
        if (x.rsp != keep)
            context.Rsp = x.rsp;
        if (x.rbp != keep)
            context.Rbp = x.rbp;
        const DWORD64 first_rip = context.Rip;
        STACKFRAME64 frame;
        std::memset(&frame, 0, sizeof frame);
        int frames = 0;
        while (frames < 64 && StackWalk64(IMAGE_FILE_MACHINE_AMD64, GetCurrentProcess(), GetCurrentThread(),
                                          &frame, &context, nullptr, nullptr, nullptr, nullptr)) {
            if (frames == 0) {
                EXPECT_EQ(frame.AddrPC.Offset, first_rip) << "the first frame is the context's own";
            }
            ++frames;
        }
        EXPECT_GE(frames, 1);
        EXPECT_LE(frames, x.at_most);
    }
    munmap(inaccessible, page);
}

} // namespace
