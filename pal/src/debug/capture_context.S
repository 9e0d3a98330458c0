// RtlCaptureContext(CONTEXT* context): records the caller's registers in the Windows x64 layout.
// Offsets are those static_asserted in zrpal/debug/context.hpp.
        .text
        .globl  RtlCaptureContext
        .hidden RtlCaptureContext
        .type   RtlCaptureContext, @function
        .p2align 4
RtlCaptureContext:
        .cfi_startproc
        pushfq                          // the flags first, before anything can change them
        .cfi_adjust_cfa_offset 8
        movq    %rax, 0x78(%rdi)
        movq    %rcx, 0x80(%rdi)
        movq    %rdx, 0x88(%rdi)
        movq    %rbx, 0x90(%rdi)
        movq    %rbp, 0xA0(%rdi)
        movq    %rsi, 0xA8(%rdi)
        movq    %rdi, 0xB0(%rdi)
        movq    %r8,  0xB8(%rdi)
        movq    %r9,  0xC0(%rdi)
        movq    %r10, 0xC8(%rdi)
        movq    %r11, 0xD0(%rdi)
        movq    %r12, 0xD8(%rdi)
        movq    %r13, 0xE0(%rdi)
        movq    %r14, 0xE8(%rdi)
        movq    %r15, 0xF0(%rdi)
        popq    %rax                    // EFlags
        .cfi_adjust_cfa_offset -8
        movl    %eax, 0x44(%rdi)
        movq    (%rsp), %rax            // the return address is the caller's Rip
        movq    %rax, 0xF8(%rdi)
        leaq    8(%rsp), %rax           // the caller's stack pointer once this call has returned
        movq    %rax, 0x98(%rdi)
        movw    %cs, 0x38(%rdi)
        movw    %ds, 0x3A(%rdi)
        movw    %es, 0x3C(%rdi)
        movw    %fs, 0x3E(%rdi)
        movw    %gs, 0x40(%rdi)
        movw    %ss, 0x42(%rdi)
        stmxcsr 0x34(%rdi)
        movl    $0x0010000F, 0x30(%rdi) // CONTEXT_FULL | CONTEXT_SEGMENTS
        testq   $15, %rdi
        jnz     1f
        fxsave64 0x100(%rdi)
1:
        movl    0x44(%rdi), %eax        // leave RAX and the flags as the caller had them
        pushq   %rax
        .cfi_adjust_cfa_offset 8
        movq    0x78(%rdi), %rax
        popfq
        .cfi_adjust_cfa_offset -8
        ret
        .cfi_endproc
        .size   RtlCaptureContext, .-RtlCaptureContext

// zrpal_capture_frame_registers(uint64_t* values): the caller's rbx, rbp, r12-r15, its stack pointer
// once this call has returned and the return address, at their call-frame register numbers
// (rbx 3, rbp 6, rsp 7, r12-r15 12-15, return address 16).
        .text
        .globl  zrpal_capture_frame_registers
        .hidden zrpal_capture_frame_registers
        .type   zrpal_capture_frame_registers, @function
        .p2align 4
zrpal_capture_frame_registers:
        .cfi_startproc
        movq    %rbx, 0x18(%rdi)
        movq    %rbp, 0x30(%rdi)
        leaq    8(%rsp), %rax
        movq    %rax, 0x38(%rdi)
        movq    %r12, 0x60(%rdi)
        movq    %r13, 0x68(%rdi)
        movq    %r14, 0x70(%rdi)
        movq    %r15, 0x78(%rdi)
        movq    (%rsp), %rax
        movq    %rax, 0x80(%rdi)
        ret
        .cfi_endproc
        .size   zrpal_capture_frame_registers, .-zrpal_capture_frame_registers

        .section .note.GNU-stack,"",@progbits
