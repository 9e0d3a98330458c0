// long zrpal_clone_child(int (*run)(void*), void* stack_top, unsigned long flags, void* argument):
// the clone system call with `flags` (never CLONE_SETTLS, CLONE_PARENT_SETTID, CLONE_CHILD_SETTID
// or CLONE_PIDFD: no pointers are passed) on a new stack that ends at `stack_top`. The child calls
// run(argument) there and ends with the exit system call and run's result. The parent receives the
// child's pid, or -errno.
//
// The C library's clone is not used: a sanitizer replaces it with one that treats every clone as a
// fork and resets its own state in the child, which a child that shares this process's memory
// (CLONE_VM) would reset for the parent too.
        .text
        .globl  zrpal_clone_child
        .hidden zrpal_clone_child
        .type   zrpal_clone_child, @function
        .p2align 4
zrpal_clone_child:
        .cfi_startproc
        andq    $-16, %rsi              // the child's stack: aligned, `run` and `argument` on top
        subq    $16, %rsi
        movq    %rdi, 0(%rsi)
        movq    %rcx, 8(%rsi)
        movq    %rdx, %rdi              // flags
        xorl    %edx, %edx              // parent_tid
        xorl    %r10d, %r10d            // child_tid
        xorl    %r8d, %r8d              // tls
        movl    $56, %eax               // SYS_clone
        syscall
        testq   %rax, %rax
        jz      1f
        ret                             // the parent (or no child: -errno)
1:
        .cfi_undefined rip              // the child's first frame: nothing to unwind into
        xorl    %ebp, %ebp
        popq    %rax                    // run
        popq    %rdi                    // argument
        call    *%rax                   // the stack is 16-byte aligned here
        movl    %eax, %edi
        movl    $60, %eax               // SYS_exit
        syscall
        hlt
        .cfi_endproc
        .size   zrpal_clone_child, .-zrpal_clone_child

        .section .note.GNU-stack,"",@progbits
