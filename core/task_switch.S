/* task_switch(void** save, void* load): save the callee-saved registers and
 * the resume address on the current stack, store the stack pointer through
 * save, load the stack pointer load, restore the registers found there and
 * resume. task_trampoline is the resume address of a new task: it calls
 * task_boot(entry, first, second) with the values of the initial frame. */

#if defined(__x86_64__)
        .text
        .globl  task_switch
        .type   task_switch, @function
task_switch:
        pushq   %rbp
        pushq   %rbx
        pushq   %r12
        pushq   %r13
        pushq   %r14
        pushq   %r15
        movq    %rsp, (%rdi)
        movq    %rsi, %rsp
        popq    %r15
        popq    %r14
        popq    %r13
        popq    %r12
        popq    %rbx
        popq    %rbp
        ret
        .size   task_switch, .-task_switch

        .globl  task_trampoline
        .type   task_trampoline, @function
task_trampoline:
        movq    %r12, %rdi
        movq    %r13, %rsi
        movq    %r14, %rdx
        call    task_boot@PLT
        ud2
        .size   task_trampoline, .-task_trampoline

#elif defined(__aarch64__)
        .text
        .globl  task_switch
        .type   task_switch, %function
task_switch:
        sub     sp, sp, #160
        stp     x19, x20, [sp, #0]
        stp     x21, x22, [sp, #16]
        stp     x23, x24, [sp, #32]
        stp     x25, x26, [sp, #48]
        stp     x27, x28, [sp, #64]
        stp     x29, x30, [sp, #80]
        stp     d8, d9, [sp, #96]
        stp     d10, d11, [sp, #112]
        stp     d12, d13, [sp, #128]
        stp     d14, d15, [sp, #144]
        mov     x2, sp
        str     x2, [x0]
        mov     sp, x1
        ldp     x19, x20, [sp, #0]
        ldp     x21, x22, [sp, #16]
        ldp     x23, x24, [sp, #32]
        ldp     x25, x26, [sp, #48]
        ldp     x27, x28, [sp, #64]
        ldp     x29, x30, [sp, #80]
        ldp     d8, d9, [sp, #96]
        ldp     d10, d11, [sp, #112]
        ldp     d12, d13, [sp, #128]
        ldp     d14, d15, [sp, #144]
        add     sp, sp, #160
        ret
        .size   task_switch, .-task_switch

        .globl  task_trampoline
        .type   task_trampoline, %function
task_trampoline:
        mov     x0, x19
        mov     x1, x20
        mov     x2, x21
        bl      task_boot
        brk     #0
        .size   task_trampoline, .-task_trampoline
#endif

#if defined(__linux__) && defined(__ELF__)
        .section .note.GNU-stack,"",%progbits
#endif
