# Turns a gzip-compressed PSF1 console font into a C++ source holding the
# glyph of each printable Windows ANSI (code page 1252) character, 0x20-0xFF,
# so that the launcher carries its system font inside it, already in the
# order it draws by. The controls below 0x20 all show as '?' (text.cpp), so
# they take no room of their own. Blank rows above and below a glyph are left
# out: each glyph is a byte of its first and last rows that are not blank
# (the first in the high nibble; 0xF0 for a blank glyph), then those rows.
#   cmake -DFONT=<file.psf.gz> -DOUT=<source.cpp> -P font_to_source.cmake
#
# PSF1: magic 36 04, mode, bytes per glyph; then the glyphs (512 with mode
# bit 1, else 256); then per glyph a list of 16-bit little-endian code points
# ended by FFFF, where FFFE starts sequences of combining characters that a
# single ANSI character never needs. A character takes the first glyph that
# lists its code point; one the font lacks, or a control, takes the glyph of
# '?'.
execute_process(COMMAND gzip -dc "${FONT}" OUTPUT_FILE "${OUT}.psf" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot decompress ${FONT}")
endif()
file(READ "${OUT}.psf" hex HEX)
file(REMOVE "${OUT}.psf")
if(NOT hex MATCHES "^3604(0[2-7])10")
  message(FATAL_ERROR "${FONT} is not a PSF1 font of 8x16 glyphs with a Unicode table")
endif()
math(EXPR glyphs "256 + 256 * (0x${CMAKE_MATCH_1} & 1)")
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")

# The first glyph of each code point, as glyph_<code>.
math(EXPR at "4 + ${glyphs} * 16")
set(glyph 0)
set(in_sequence OFF)
while(glyph LESS glyphs)
  math(EXPR next "${at} + 2")
  if(next GREATER size)
    message(FATAL_ERROR "${FONT}: its Unicode table ends early")
  endif()
  math(EXPR low "${at} * 2")
  math(EXPR high "${low} + 2")
  string(SUBSTRING "${hex}" ${low} 2 low_digits)
  string(SUBSTRING "${hex}" ${high} 2 high_digits)
  math(EXPR code "0x${high_digits}${low_digits}")
  set(at ${next})
  if(code EQUAL 65535)
    math(EXPR glyph "${glyph} + 1")
    set(in_sequence OFF)
  elseif(code EQUAL 65534)
    set(in_sequence ON)
  elseif(NOT in_sequence AND NOT DEFINED glyph_${code})
    set(glyph_${code} ${glyph})
  endif()
endwhile()
if(NOT DEFINED glyph_63)
  message(FATAL_ERROR "${FONT} has no glyph for '?'")
endif()

# The code point of each ANSI character 0x80-0x9F; 0 where the code page
# has none. ASCII and 0xA0-0xFF are Latin-1; the controls have none.
set(high_codes
    0x20AC 0 0x201A 0x0192 0x201E 0x2026 0x2020 0x2021 0x02C6 0x2030 0x0160 0x2039 0x0152 0
    0x017D 0 0 0x2018 0x2019 0x201C 0x201D 0x2022 0x2013 0x2014 0x02DC 0x2122 0x0161 0x203A
    0x0153 0 0x017E 0x0178)
set(bytes "")
foreach(character RANGE 32 255)
  set(code 0)
  if(character GREATER_EQUAL 128 AND character LESS 160)
    math(EXPR index "${character} - 128")
    list(GET high_codes ${index} code)
    math(EXPR code "${code}")
  elseif(NOT character EQUAL 127)
    set(code ${character})
  endif()
  set(chosen ${glyph_63})
  if(NOT code EQUAL 0 AND DEFINED glyph_${code})
    set(chosen ${glyph_${code}})
  endif()
  math(EXPR start "(4 + ${chosen} * 16) * 2")
  string(SUBSTRING "${hex}" ${start} 32 rows)
  set(first -1)
  set(last -1)
  foreach(row RANGE 15)
    math(EXPR at "${row} * 2")
    string(SUBSTRING "${rows}" ${at} 2 value)
    if(NOT value STREQUAL "00")
      if(first LESS 0)
        set(first ${row})
      endif()
      set(last ${row})
    endif()
  endforeach()
  if(first LESS 0)
    string(APPEND bytes "    0xF0,\n")
  else()
    math(EXPR span "${first} * 16 + ${last}" OUTPUT_FORMAT HEXADECIMAL)
    math(EXPR at "${first} * 2")
    math(EXPR length "(${last} - ${first} + 1) * 2")
    string(SUBSTRING "${rows}" ${at} ${length} kept)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," kept "${kept}")
    string(APPEND bytes "    ${span}, ${kept}\n")
  endif()
endforeach()
get_filename_component(name "${FONT}" NAME)
file(WRITE "${OUT}" "// Generated from ${name} by font_to_source.cmake; do not edit.
#include \"gdi_internal.h\"

const BYTE systemFontPacked[] = {
${bytes}};
")
