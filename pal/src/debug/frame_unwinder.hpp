// One-frame unwinding over the call-frame tables (.eh_frame) of the loaded modules, for the
// stack capture and the stack walk of the layer. Internal to the layer.
//
// Modules are found with the loader's _dl_find_object (lock-free, async-signal-safe); the tables
// are read in place. Nothing here allocates, takes a lock or uses thread-local storage, so every
// function is async-signal-safe.
#pragma once

#include <cstdint>

namespace zrpal { namespace detail {

// Registers in the numbering of the x86-64 call-frame tables.
enum frame_register : unsigned {
    reg_rax,
    reg_rdx,
    reg_rcx,
    reg_rbx,
    reg_rsi,
    reg_rdi,
    reg_rbp,
    reg_rsp,
    reg_r8,
    reg_r9,
    reg_r10,
    reg_r11,
    reg_r12,
    reg_r13,
    reg_r14,
    reg_r15,
    reg_rip,
    frame_register_count
};

// The registers of one frame. `exact_ip` is true when rip is the next instruction to run (the frame
// of a context, or one a signal interrupted), false when it is a return address, which is looked
// up one byte before so that a call at the very end of a function is found in that function.
struct frame_registers {
    std::uint64_t value[frame_register_count];
    std::uint32_t known; // bit r: value[r] holds the register
    // After unwind_frame without `cache`, bit r: the unwind set value[r] (each register not set
    // kept its value, or is no longer known).
    std::uint32_t written;
    bool exact_ip;

    void set(unsigned r, std::uint64_t v) noexcept
    {
        value[r] = v;
        known |= 1u << r;
    }
    bool has(unsigned r) const noexcept { return (known & (1u << r)) != 0; }
};

// Reads of the stack and of the memory that call-frame rules point at. A checked reader probes
// each page before it first reads it (process_vm_readv on the process itself), so that a wild
// address ends the walk instead of faulting; an unchecked one reads directly. Where the kernel
// refuses the probe altogether (a sandbox), a checked reader reads directly too. The reader keeps
// one contiguous range of pages known to be readable, which a caller may seed (pages it knows
// to be mapped) and read back; errno stays as it was.
// A direct read, outside the sanitizers' view: the stack slots read here belong to frames the
// sanitizers do not track (saved registers, return addresses, signal frames).
__attribute__((no_sanitize("address", "thread", "undefined"))) inline std::uint64_t
load_word(std::uint64_t address) noexcept
{
    using unaligned_word = std::uint64_t __attribute__((aligned(1), may_alias));
    return *reinterpret_cast<const volatile unaligned_word*>(address);
}

class stack_memory {
public:
    explicit stack_memory(bool checked, std::uint64_t known_low = 0, std::uint64_t known_high = 0) noexcept
        : checked_(checked), low_(known_low), high_(known_high)
    {
    }

    // The word at `address`; false when it cannot be read. Words within the known range are read
    // at once.
    bool read(std::uint64_t address, std::uint64_t& value) noexcept
    {
        if (address >= low_ && address < high_ && high_ - address >= 8) {
            value = load_word(address);
            return true;
        }
        return read_checked(address, value);
    }

    // The contiguous range [known_low, known_high) of pages found or known to be readable.
    std::uint64_t known_low() const noexcept { return low_; }
    std::uint64_t known_high() const noexcept { return high_; }

private:
    bool read_checked(std::uint64_t address, std::uint64_t& value) noexcept;
    bool readable(std::uint64_t page) noexcept;

    bool checked_;
    std::uint64_t low_, high_;
    std::uint64_t others_[2] = {}; // readable pages outside the range (a signal handler's own stack)
    unsigned next_           = 0;
};

// Unwinds one frame: replaces `regs` with the registers of its caller (rip, rsp and whatever the
// frame's rules restore; other registers keep their values). Returns false at the outermost frame
// and where the frame cannot be unwound: rip outside every module or without a table entry, a
// malformed or unsupported rule, an unreadable address, or a caller whose stack pointer does not
// lie above the frame's (except across a signal frame). `regs` is unchanged after false.
// With `cache`, the rules of frames of the usual kind are kept in a process-wide table of fixed size
// (lock-free) and reused, and registers other than rip, rsp and rbp are not followed through such
// frames: for captures of return addresses. Without, the rules of frames that save only rbx, rbp and
// r12 to r15 on the stack are kept in a second such table with all they restore, so that walks that
// report the registers get the same registers as from the tables themselves.
bool unwind_frame(frame_registers& regs, stack_memory& memory, bool cache) noexcept;

}} // namespace zrpal::detail
