/* The resource section and the resource tree (the version block) as the last
 * two sections, after the base relocations, so that stamping rewrites only the
 * tail of the image. */
SECTIONS
{
  .clipres BLOCK(__section_alignment__) : { KEEP(*(.clipres)) }
  .rsrc BLOCK(__section_alignment__) : { KEEP(*(.rsrc)) }
}
INSERT AFTER .reloc;
