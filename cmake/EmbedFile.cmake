# Writes a C++ source that holds the bytes of a file as an array, so that
# data the program ships (certificates) is part of the executable.
#   embed_file(<input> <output.cpp> <symbol>)
# defines  extern const unsigned char <symbol>[];  and
#          extern const std::size_t <symbol>Size;  in namespace tavrin::embedded.
function(embed_file input output symbol)
  file(READ ${input} hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  file(WRITE ${output}.tmp
    "// Generated from ${input} by cmake/EmbedFile.cmake.\n"
    "#include <cstddef>\n"
    "namespace tavrin::embedded {\n"
    "extern const unsigned char ${symbol}[] = {${bytes}};\n"
    "extern const std::size_t ${symbol}Size = ${size};\n"
    "}\n")
  configure_file(${output}.tmp ${output} COPYONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${input})
endfunction()
