#include "zrpal/debug/stack_walk.hpp"

#include <atomic>
#include <cstring>

#include "debug/frame_unwinder.hpp"
#include "zrpal/base/last_error.hpp"

// Records the caller's callee-saved registers, its stack pointer once the call has returned and the
// return address, at their numbers in `values` (see frame_register). Async-signal-safe.
extern "C" void zrpal_capture_frame_registers(std::uint64_t* values) noexcept;

namespace {

using zrpal::detail::frame_registers;
using zrpal::detail::stack_memory;
using zrpal::detail::unwind_frame;
namespace reg = zrpal::detail;

// Frames a capture walks at most, skipped ones included: beyond any real stack, a bound for a
// corrupt one whose frames loop through signal frames.
constexpr unsigned long walk_limit = 1ul << 17;

// Pages of the calling thread's stack that an earlier capture found readable: they stay mapped
// while the thread runs, so later captures read them without probing. Initial-exec, like every
// thread-local of the library: reached without allocating.
thread_local std::uint64_t known_stack_low  = 0;
thread_local std::uint64_t known_stack_high = 0;

constexpr std::uint32_t bit(unsigned r)
{
    return 1u << r;
}

} // namespace

__attribute__((noinline)) WORD RtlCaptureStackBackTrace(DWORD skip, DWORD count, PVOID* frames,
                                                        PDWORD hash) noexcept
{
    if (hash != nullptr)
        *hash = 0;
    if (frames == nullptr || count == 0)
        return 0;
    count = count < 0xFFFF ? count : 0xFFFF;
    frame_registers regs;
    regs.written = 0;
    zrpal_capture_frame_registers(regs.value);
    regs.known = bit(reg::reg_rbx) | bit(reg::reg_rbp) | bit(reg::reg_rsp) | bit(reg::reg_r12) |
                 bit(reg::reg_r13) | bit(reg::reg_r14) | bit(reg::reg_r15) | bit(reg::reg_rip);
    regs.exact_ip = false;
    // The registers are this function's own frame: each unwind yields one caller, frame 0 first.
    const std::uint64_t here = reinterpret_cast<std::uint64_t>(__builtin_frame_address(0));
    const bool seeded        = known_stack_low <= here && here < known_stack_high;
    stack_memory memory(true, seeded ? known_stack_low : 0, seeded ? known_stack_high : 0);
    WORD stored          = 0;
    DWORD sum            = 0;
    unsigned long walked = 0;
    while (stored < count && walked < walk_limit && unwind_frame(regs, memory, true)) {
        if (walked++ < skip)
            continue;
        frames[stored++] = reinterpret_cast<PVOID>(regs.value[reg::reg_rip]);
        sum += static_cast<DWORD>(regs.value[reg::reg_rip]);
    }
    // The range grows from the page of this frame upwards through the stack's callers; one that
    // does not hold this frame's page came from elsewhere (an alternate signal stack) and is not kept.
    if (memory.known_low() <= here && here < memory.known_high())
        known_stack_low = memory.known_low(), known_stack_high = memory.known_high();
    if (hash != nullptr)
        *hash = sum;
    // No tail call: this frame must stay the one whose registers were recorded.
    __asm__ __volatile__("" ::: "memory");
    return stored;
}

namespace {

// CONTEXT fields in the register numbering of the unwinder. The loops over them are unrolled, so
// that each access is to a fixed field.
DWORD64 CONTEXT::*const context_fields[reg::frame_register_count] = {
    &CONTEXT::Rax, &CONTEXT::Rdx, &CONTEXT::Rcx, &CONTEXT::Rbx, &CONTEXT::Rsi, &CONTEXT::Rdi,
    &CONTEXT::Rbp, &CONTEXT::Rsp, &CONTEXT::R8,  &CONTEXT::R9,  &CONTEXT::R10, &CONTEXT::R11,
    &CONTEXT::R12, &CONTEXT::R13, &CONTEXT::R14, &CONTEXT::R15, &CONTEXT::Rip};

// Register `r` of `context`, read alone: a walk reads the fields it has just written one by one, and
// a wider read that spans several of them would wait for those writes to reach the cache.
DWORD64 context_field(const CONTEXT& context, unsigned r) noexcept
{
    return static_cast<const volatile DWORD64&>(context.*context_fields[r]);
}

void set_flat(ADDRESS64& address, DWORD64 offset) noexcept
{
    address.Offset  = offset;
    address.Segment = 0;
    address.Mode    = AddrModeFlat;
}

// Where StackWalk64 keeps its state in the caller's frame record.
constexpr int frames_returned = 0; // frames returned so far: zero on the first call
constexpr int return_address  = 1; // nonzero: the context's Rip is a return address, not an exact one
constexpr int readable_pages  = 2; // the pages the walk found readable so far (pack_pages)

// A range of whole pages [low, high) in one word: the first page's number and the count of pages
// (48-bit addresses: 36 bits of page number, 28 of count); a range that does not fit is dropped.
std::uint64_t pack_pages(std::uint64_t low, std::uint64_t high) noexcept
{
    const std::uint64_t first = low >> 12, count = (high - low) >> 12;
    if (high <= low || first >= (std::uint64_t(1) << 36) || count >= (std::uint64_t(1) << 28))
        return 0;
    return first | count << 36;
}

void unpack_pages(std::uint64_t packed, std::uint64_t& low, std::uint64_t& high) noexcept
{
    low  = (packed & ((std::uint64_t(1) << 36) - 1)) << 12;
    high = low + ((packed >> 36) << 12);
}

// The caller's registers that a call of a walk computed ahead (for the frame's AddrReturn and
// AddrFrame), kept for the walk's next call, which would compute them again from the same context:
// it takes them when its frame record, its count of frames and the context's registers are those the
// previous call left. One per thread, initial-exec, zero-initialised (no constructor, so no guard on
// its first use). `sequence` is odd while a call uses it: a walk in a signal handler that interrupts
// that call computes without it. (A handler that jumps out of an interrupted walk leaves it odd:
// the thread's later walks then compute each frame twice, as without it.)
struct walk_lookahead {
    unsigned long sequence;
    const void* frame;
    DWORD64 frames;
    DWORD64 input[reg::frame_register_count]; // the context's registers, in the unwinder's numbering
    bool input_exact;
    bool has_caller;
    frame_registers caller;
};
thread_local walk_lookahead lookahead;

// Whether `ahead` holds the caller of the registers of `context` for the walk of `frame` at its count
// `frames`.
bool holds_caller(const walk_lookahead& ahead, const void* frame, DWORD64 frames, const CONTEXT& context,
                  bool exact_ip) noexcept
{
    if (ahead.frame != frame || ahead.frames != frames || ahead.input_exact != exact_ip)
        return false;
    DWORD64 differ = 0;
#pragma GCC unroll 17
    for (unsigned r = 0; r < reg::frame_register_count; ++r)
        differ |= ahead.input[r] ^ context_field(context, r);
    return differ == 0;
}

// Writes the known registers of `caller` into `context` and every register of the context, as the
// next call reads it, into `next` (all known, `caller`'s exact_ip) and, when not null, `input`.
// `next` may be `caller`.
inline __attribute__((always_inline)) void step_into(const frame_registers& caller, CONTEXT& context,
                                                     frame_registers& next, DWORD64* input) noexcept
{
    const std::uint32_t known = caller.known;
    const bool exact_ip       = caller.exact_ip;
#pragma GCC unroll 17
    for (unsigned r = 0; r < reg::frame_register_count; ++r) {
        const DWORD64 value        = (known & (1u << r)) != 0 ? caller.value[r] : context_field(context, r);
        context.*context_fields[r] = value;
        next.value[r]              = value;
        if (input != nullptr)
            input[r] = value;
    }
    next.known    = (1u << reg::frame_register_count) - 1;
    next.exact_ip = exact_ip;
}

// Writes the registers that the unwind of `caller` set (all of them known) into `context` and
// `input`, which otherwise hold the registers `caller` was unwound from.
inline __attribute__((always_inline)) void step_written(const frame_registers& caller, CONTEXT& context,
                                                        DWORD64* input) noexcept
{
    for (std::uint32_t written = caller.written; written != 0; written &= written - 1) {
        const auto r               = static_cast<unsigned>(__builtin_ctz(written));
        context.*context_fields[r] = caller.value[r];
        input[r]                   = caller.value[r];
    }
}

} // namespace

BOOL StackWalk64(DWORD machine, HANDLE, HANDLE, LPSTACKFRAME64 frame, PVOID context_record,
                 PREAD_PROCESS_MEMORY_ROUTINE64, PFUNCTION_TABLE_ACCESS_ROUTINE64, PGET_MODULE_BASE_ROUTINE64,
                 PTRANSLATE_ADDRESS_ROUTINE64) noexcept
{
    if (machine != IMAGE_FILE_MACHINE_AMD64 || frame == nullptr || context_record == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    CONTEXT& context      = *static_cast<CONTEXT*>(context_record);
    const bool first_call = frame->Reserved[frames_returned] == 0;
    // Pages known to be readable need no probe: those the walk found in its earlier calls, else, for
    // a context on the calling thread's own stack, those an earlier capture found.
    std::uint64_t known_low = 0, known_high = 0;
    if (!first_call) {
        unpack_pages(frame->Reserved[readable_pages], known_low, known_high);
    } else {
        // A context a little above this frame most likely lies on this thread's stack: a capture of
        // the whole stack, storing nothing, learns its pages (and later walks on the thread reuse them).
        const std::uint64_t here = reinterpret_cast<std::uint64_t>(__builtin_frame_address(0));
        const bool known         = known_stack_low <= context.Rsp && context.Rsp < known_stack_high;
        if (!known && here < context.Rsp && context.Rsp - here < (std::uint64_t(8) << 20)) {
            PVOID none[1];
            RtlCaptureStackBackTrace(0xFFFFFFFFu, 1, none, nullptr);
        }
        if (known_stack_low <= context.Rsp && context.Rsp < known_stack_high)
            known_low = known_stack_low, known_high = known_stack_high;
    }
    stack_memory memory(true, known_low, known_high);
    const bool exact_ip = frame->Reserved[return_address] == 0;

    // The lookahead, unless this call interrupted another that uses it.
    walk_lookahead& ahead = lookahead;
    const bool own        = (ahead.sequence & 1) == 0;
    if (own) {
        ahead.sequence += 1;
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    frame_registers local;
    frame_registers& next = own ? ahead.caller : local;
    DWORD64* const input  = own ? ahead.input : nullptr;
    bool stepped          = true;
    if (first_call) {
        local.known    = 0;
        local.written  = 0;
        local.exact_ip = exact_ip;
        step_into(local, context, next, input);
    } else if (own && holds_caller(ahead, frame, frame->Reserved[frames_returned], context, exact_ip)) {
        // The previous call unwound this frame ahead, from the same registers: the context and the
        // kept input differ from the caller only in the registers that unwind set.
        stepped = ahead.has_caller;
        if (stepped && next.known == (1u << reg::frame_register_count) - 1)
            step_written(next, context, input);
        else if (stepped)
            step_into(ahead.caller, context, next, input);
    } else {
        local.known    = 0;
        local.written  = 0;
        local.exact_ip = exact_ip;
        step_into(local, context, local, nullptr);
        stepped = unwind_frame(local, memory, false);
        if (stepped)
            step_into(local, context, next, input);
    }
    if (!stepped) {
        if (own) {
            ahead.frame = nullptr;
            std::atomic_signal_fence(std::memory_order_seq_cst);
            ahead.sequence += 1;
        }
        return FALSE;
    }
    frame->Reserved[return_address] = next.exact_ip ? 0 : 1;
    next.written                    = 0;
    // The frame's canonical address and its caller's instruction, from one more unwind of the
    // registers as the next call reads them from the context.
    const bool has_caller = unwind_frame(next, memory, false);
    set_flat(frame->AddrPC, context.Rip);
    set_flat(frame->AddrReturn, has_caller ? next.value[reg::reg_rip] : 0);
    set_flat(frame->AddrFrame, has_caller ? next.value[reg::reg_rsp] : context.Rsp + 8);
    set_flat(frame->AddrStack, context.Rsp);
    frame->Reserved[frames_returned] += 1;
    frame->Reserved[readable_pages] = pack_pages(memory.known_low(), memory.known_high());
    if (own) {
        ahead.frame       = frame;
        ahead.frames      = frame->Reserved[frames_returned];
        ahead.input_exact = frame->Reserved[return_address] == 0;
        ahead.has_caller  = has_caller;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        ahead.sequence += 1;
    }
    return TRUE;
}
