/* Data stored at one address (load) and run at another (virtual). */
ENTRY(_start)
SECTIONS {
  . = 0x1000;
  .text : { *(.text) }
  .rodata : { *(.rodata) }
  .data 0x20000000 : AT(0x3000) { *(.data) }
  .bss : { *(.bss) }
  /DISCARD/ : { *(.reginfo) *(.MIPS.abiflags) *(.gnu.attributes) *(.note*) }
}
