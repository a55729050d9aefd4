/*
 * blink.ld - memory layout of the ADuC7026 for the blink example.
 *
 * Flash: 64 kB at 0x00080000; the top 2 kB (0x0008F800 to 0x0008FFFF) hold the chip's download
 * kernel, which leaves 62 kB for programs. The flash is erased and written in 512-byte pages.
 * SRAM: 8 kB at 0x00010000.
 */

OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(vectors)

MEMORY
{
    flash (rx)  : ORIGIN = 0x00080000, LENGTH = 62K
    ram   (rwx) : ORIGIN = 0x00010000, LENGTH = 8K
}

/* Full descending stack from the top of the SRAM. */
_stack_top = ORIGIN(ram) + LENGTH(ram);

SECTIONS
{
    .text :
    {
        KEEP(*(.vectors))           /* must stay first: the core fetches vectors from offset 0 */
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(4);
    } > flash

    /* The start-up code copies and clears nothing, so the program may not have any. */
    .data : { *(.data .data.*) } > ram AT > flash
    .bss (NOLOAD) : { *(.bss .bss.* COMMON) } > ram

    /DISCARD/ : { *(.ARM.attributes) *(.comment) }
}

ASSERT(SIZEOF(.data) == 0, "blink.ld: initialised data is not supported by the start-up code")
ASSERT(SIZEOF(.bss) == 0, "blink.ld: zeroed data is not supported by the start-up code")
ASSERT(vectors == ORIGIN(flash), "blink.ld: the vector table must be at the start of the flash")
