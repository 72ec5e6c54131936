# Writes a C++ source holding the bytes of INPUT as kEmbeddedSong.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT} "// Generated from the song image at build time; do not edit.\n"
  "#include \"song/embedded_song.h\"\n\n"
  "namespace minnow {\n\n"
  "extern const uint8_t kEmbeddedSong[] = {\n${bytes}};\n"
  "extern const size_t kEmbeddedSongSize = ${size};\n\n"
  "} // namespace minnow\n")
