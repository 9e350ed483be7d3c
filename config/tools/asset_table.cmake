# Script mode: writes OUTPUT, a C++ source with the asset table of every file under DIR.
file(GLOB_RECURSE files RELATIVE "${DIR}" "${DIR}/*")
list(SORT files)
set(defs "")
set(rows "")
set(i 0)
foreach(f ${files})
  file(READ "${DIR}/${f}" hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," body "${hex}")
  string(APPEND defs "static const char a${i}[] = {${body} 0};\n")
  string(APPEND rows "  {\"/${f}\", std::string_view(a${i}, ${size})},\n")
  math(EXPR i "${i} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${DIR}; do not edit.\n#include \"config/assets.hpp\"\n"
  "namespace quelt::config {\n${defs}static const Asset table[] = {\n${rows}};\n"
  "std::span<const Asset> asset_table() { return table; }\n}\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUTPUT}.tmp" "${OUTPUT}")
