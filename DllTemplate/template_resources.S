/* The module's resource section. A template carries one with no resources;
 * `vistrelle build` writes each clip's section in its place. The header gives
 * the section's length (area offset 20 plus area length 0), so the code needs
 * no symbol marking its end. */
#if defined(__ELF__)
  .section .clipres,"a",@progbits
#else
  .section .clipres,"dr"
#endif
  .balign 16
  .globl vistrelle_clip_resources
#if defined(__ELF__)
  .hidden vistrelle_clip_resources
  .type vistrelle_clip_resources, @object
#endif
vistrelle_clip_resources:
  .ascii "VCLIPRS1"
  .long 0
  .long 20
  .long 0
#if defined(__ELF__)
  .size vistrelle_clip_resources, 20
  .section .note.GNU-stack,"",@progbits
#endif
