/* The resource section after everything else, in a load segment of its own,
 * so that a stamped module's section can have any size. Skipping a page keeps
 * the linker from folding it into the data segment (and the section writable). */
SECTIONS
{
  . = . + CONSTANT(MAXPAGESIZE);
  .clipres : { KEEP(*(.clipres)) }
}
INSERT AFTER .bss;
