/* Keeps the image compact: the ABI note sections would otherwise sit 2 GiB below the code. */
ENTRY(_start)
SECTIONS {
  . = 0x80001000;
  .text : { *(.text) }
  .rodata : { *(.rodata) }
  . = ALIGN(0x1000);
  .data : { *(.data) }
  .bss : { *(.bss) }
  /DISCARD/ : { *(.reginfo) *(.MIPS.abiflags) *(.gnu.attributes) *(.note*) }
}
