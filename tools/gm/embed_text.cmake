# Writes a C++ source holding the bytes of INPUT as the character array NAME (and
# NAME followed by Size), in namespace minnow::tool.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(('[^']+',){16})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT} "// Generated from ${INPUT} at build time; do not edit.\n"
  "#include <cstddef>\n\n"
  "namespace minnow::tool {\n\n"
  "extern const char ${NAME}[];\n"
  "extern const size_t ${NAME}Size;\n"
  "const char ${NAME}[] = {\n${bytes}};\n"
  "const size_t ${NAME}Size = ${size};\n\n"
  "} // namespace minnow::tool\n")
