# Compile and link flags of the Windows launcher and engine (the windows-x64
# and windows-x86 builds): built for size as the carried POSIX ones are
# (cmake/carried_flags.cmake), and needing only the system's DLLs and
# msvcrt.dll where they run.

# Size first; no exceptions, no run-time type information, no unwind tables
# (nothing unwinds); optimised across files at link time, in one piece,
# which leaves out what nothing reaches. Without that, each function in a
# section of its own for the linker to drop; not with it: every such COFF
# section is aligned to 16 bytes (1,024 bytes of the x64 launcher, 444 of
# the packed engine). Never each object in its own: mingw's GCC then puts
# zero-filled objects in data sections (256 KB of file for the engine's
# output buffer).
set(size_flags "-Os -DNDEBUG")
string(APPEND size_flags " -fno-asynchronous-unwind-tables -fno-unwind-tables")
include(CheckIPOSupported)
check_ipo_supported(RESULT ipo_supported LANGUAGES C CXX)
if(ipo_supported)
  set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)
else()
  string(APPEND size_flags " -ffunction-sections")
endif()
set(CMAKE_C_FLAGS_MINSIZEREL "${size_flags}")
set(CMAKE_CXX_FLAGS_MINSIZEREL "${size_flags} -fno-exceptions -fno-rtti")
# The C++ runtime's pieces that they use are linked in (statically, as is the
# C runtime's start-up code); what nothing reaches is dropped, and the files
# are stripped. No data is imported in a way the start-up would have to patch
# (the link fails if any is): carried_runtime.cpp's relocator stands in for
# mingw's, which brings its own stdio (4 KB of each launcher).
add_link_options(-static -s -Wl,--gc-sections -Wl,-O1 -flto-partition=one -Wl,--disable-runtime-pseudo-reloc)
# The 32-bit start-up objects' unwind tables (2 KB of each file) stay out.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
  add_link_options(-Wl,-T,${CMAKE_CURRENT_LIST_DIR}/mingw_no_eh_frame.ld)
endif()
