# Compile and link flags of the Windows launcher and engine (the windows-x64
# and windows-x86 builds): built for size as the carried POSIX ones are
# (cmake/carried_flags.cmake), and needing only the system's DLLs and
# msvcrt.dll where they run.

# Size first; no exceptions, no run-time type information, no unwind tables
# (nothing unwinds); each function in a section of its own for the linker to
# drop (not each object: mingw's GCC then puts zero-filled objects in data
# sections, 256 KB of file for the engine's output buffer); optimised across
# files at link time, in one piece.
set(size_flags "-Os -DNDEBUG -ffunction-sections")
string(APPEND size_flags " -fno-asynchronous-unwind-tables -fno-unwind-tables")
set(CMAKE_C_FLAGS_MINSIZEREL "${size_flags}")
set(CMAKE_CXX_FLAGS_MINSIZEREL "${size_flags} -fno-exceptions -fno-rtti")
include(CheckIPOSupported)
check_ipo_supported(RESULT ipo_supported LANGUAGES C CXX)
if(ipo_supported)
  set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)
endif()
# The C++ runtime's pieces that they use are linked in (statically, as is the
# C runtime's start-up code); what nothing reaches is dropped, and the files
# are stripped.
add_link_options(-static -s -Wl,--gc-sections -Wl,-O1 -flto-partition=one)
