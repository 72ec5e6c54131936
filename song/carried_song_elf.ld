/* The song section of an ELF player program: alone in the last loadable segment,
   far above everything else the program maps, with room below it for any song.
   Writing a song into the program (format/player_program.cpp) keeps the section's
   end, where the header lies, and grows it downwards, so the code finds the header
   at the address fixed here. The end is placed at the same offset within a page as
   the data segment's start: the song can then lie in the file right before the
   data segment, where the page alignment of the segments would otherwise leave
   unused bytes. 24 is the size of the header (format/carried_song.h). */
SECTIONS
{
  .song ALIGN(CONSTANT(MAXPAGESIZE)) + 0x4000000
        + (ADDR(.init_array) & (CONSTANT(MAXPAGESIZE) - 1)) - 24 :
  {
    KEEP(*(.song))
  }
}
INSERT AFTER .bss;
