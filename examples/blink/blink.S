/*
 * blink.S - toggles P4.2 of an ADuC7026 in a delay loop.
 *
 * The program lives at the start of the user flash (0x00080000). After a reset the chip's kernel
 * runs first and then branches to address 0x00000000, where the flash is mirrored, so the vector
 * table below is what the core sees at address 0. The download tool's "run" command starts the
 * program the same way, at address 0.
 *
 * Registers used (memory-mapped, 32 bits wide):
 *
 *   GP4CON  0xFFFFF410  Port 4 pin function select. Two bits per pin at bit 4*n (n = pin):
 *                       00 = plain GPIO. Bits 9:8 select the function of P4.2.
 *   GP4DAT  0xFFFFF460  Port 4 data and direction.
 *                         bits 31:24  direction of P4.7..P4.0, 1 = output, 0 = input
 *                         bits 23:16  output level of P4.7..P4.0
 *                         bits 15:0   read-only pin state
 *                       Bit 26 makes P4.2 an output.
 *   GP4SET  0xFFFFF464  Writing 1 to bit 16+n drives P4.n high; 0 bits leave pins alone.
 *   GP4CLR  0xFFFFF468  Writing 1 to bit 16+n drives P4.n low; 0 bits leave pins alone.
 *
 * Set and clear go through GP4SET and GP4CLR so the loop never has to read-modify-write the
 * other Port 4 pins.
 *
 * The stack is put at the top of the 8 kB SRAM (0x00010000 to 0x00011FFF); see blink.ld.
 */

        .equ    GP4CON,     0xFFFFF410
        .equ    GP4DAT,     0xFFFFF460
        .equ    GP4SET,     0xFFFFF464
        .equ    GP4CLR,     0xFFFFF468

        .equ    LED_FUNC,   0x3 << 8            @ GP4CON bits 9:8, function of P4.2
        .equ    LED_DIR,    1 << 26             @ GP4DAT bit 26, P4.2 is an output
        .equ    LED_PIN,    1 << 18             @ GP4SET/GP4CLR bit 18, P4.2

        @ Busy-wait count for each half period. One pass of the delay loop takes about 4 to 8
        @ core cycles, depending on flash wait states; at the core clock the chip comes out of
        @ reset with (41.78 MHz / 8 = 5.22 MHz) that is a blink of about 1.5 to 3 Hz.
        .equ    DELAY,      200000

        .equ    MODE_SVC,   0x13                @ CPSR mode bits, supervisor
        .equ    NO_IRQ_FIQ, 0xC0                @ CPSR I and F bits, both interrupts off

        .syntax unified
        .arm

/*
 * Exception vectors, at offset 0 of the flash. Each slot loads the absolute address of its
 * handler, which moves execution from the mirror at 0x00000000 to the real flash above
 * 0x00080000.
 *
 * Offset 0x14 is the reserved ARM vector. On the ADuC702x the kernel looks at this word
 * (0x00080014) and the downloader always writes 0xFF to its four bytes, so it stays
 * 0xFFFFFFFF here and holds nothing else.
 */
        .section .vectors, "ax"
        .global vectors
vectors:
        ldr     pc, reset_addr                  @ 0x00 reset
        ldr     pc, undef_addr                  @ 0x04 undefined instruction
        ldr     pc, swi_addr                    @ 0x08 software interrupt
        ldr     pc, pabort_addr                 @ 0x0C prefetch abort
        ldr     pc, dabort_addr                 @ 0x10 data abort
        .word   0xFFFFFFFF                      @ 0x14 reserved, left for the kernel
        ldr     pc, irq_addr                    @ 0x18 IRQ
        ldr     pc, fiq_addr                    @ 0x1C FIQ

reset_addr:     .word   reset_handler
undef_addr:     .word   hang
swi_addr:       .word   hang
pabort_addr:    .word   hang
dabort_addr:    .word   hang
irq_addr:       .word   hang
fiq_addr:       .word   hang

        .text

        .global reset_handler
reset_handler:
        @ Supervisor mode with IRQ and FIQ masked: this program takes no interrupts, so one
        @ stack is enough.
        msr     cpsr_c, #(MODE_SVC | NO_IRQ_FIQ)
        ldr     sp, =_stack_top

        @ P4.2 as plain GPIO.
        ldr     r0, =GP4CON
        ldr     r1, [r0]
        bic     r1, r1, #LED_FUNC
        str     r1, [r0]

        @ P4.2 as an output, starting low; the direction bits of the other pins are kept.
        ldr     r0, =GP4CLR
        ldr     r1, =LED_PIN
        str     r1, [r0]
        ldr     r0, =GP4DAT
        ldr     r2, [r0]
        orr     r2, r2, #LED_DIR
        str     r2, [r0]

        ldr     r3, =GP4SET
        ldr     r4, =GP4CLR
blink:
        str     r1, [r3]                        @ P4.2 high
        bl      delay
        str     r1, [r4]                        @ P4.2 low
        bl      delay
        b       blink

@ Spins DELAY times; uses r0 only.
delay:
        ldr     r0, =DELAY
1:      subs    r0, r0, #1
        bne     1b
        bx      lr

@ An exception this program does not expect: stop here, where a debugger can find it.
hang:
        b       hang

        .ltorg
