/* The song section of a PE player program: the last section of the image, so
   that writing a song into the program (format/player_program.cpp) can grow it
   at its end without moving anything else. The header lies at its start. */
SECTIONS
{
  .song BLOCK(__section_alignment__) :
  {
    KEEP(*(.song))
  }
}
INSERT AFTER .reloc;
