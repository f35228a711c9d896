# Turns a gzip-compressed PSF1 console font into a C++ source holding its
# bytes, so that the launcher carries its system font inside it.
#   cmake -DFONT=<file.psf.gz> -DOUT=<source.cpp> -P font_to_source.cmake
execute_process(COMMAND gzip -dc "${FONT}" OUTPUT_FILE "${OUT}.psf" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot decompress ${FONT}")
endif()
file(READ "${OUT}.psf" hex HEX)
file(REMOVE "${OUT}.psf")
# The drawing code takes 256 or 512 glyphs of 8x16 with a Unicode table:
# magic 36 04, a mode with the table bit (2 or 4), 16 bytes per glyph.
if(NOT hex MATCHES "^3604(0[2-7])10")
  message(FATAL_ERROR "${FONT} is not a PSF1 font of 8x16 glyphs with a Unicode table")
endif()
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f])" "\\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
get_filename_component(name "${FONT}" NAME)
file(WRITE "${OUT}" "// Generated from ${name} by font_to_source.cmake; do not edit.
#include \"gdi_internal.h\"

const BYTE systemFontPsf[] = {
${bytes}};
const size_t systemFontPsfSize = ${size};
")
