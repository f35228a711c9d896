# The compile flags of the launcher and the engine that instkit carries, for
# the nested build (carried_flags.cmake) and for whatever measures their code
# as it ships (bench/extract): INSTKIT_CARRIED_SIZE_FLAGS for C, with
# INSTKIT_CARRIED_CXX_ONLY_FLAGS added for C++, and the link-time optimisation
# wanted where the toolchain has it (instkit_carried_ipo()).

# Size first, no unwind tables (nothing unwinds: no exceptions), each function
# and object in a section of its own for the linker to drop, optimised across
# files at link time (hence flags that the link step sees too). Debugging
# information is made, then kept aside by carried_strip.cmake.
set(INSTKIT_CARRIED_SIZE_FLAGS "-Os")
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(INSTKIT_CARRIED_SIZE_FLAGS "-Oz") # clang's -Os still favours speed
endif()
string(APPEND INSTKIT_CARRIED_SIZE_FLAGS " -g -DNDEBUG -ffunction-sections -fdata-sections")
# Code generated at link time is position-independent as the libraries are:
# the C library's data (stderr, environ) is then reached through the GOT, not
# copied into the launcher and exported from it.
string(APPEND INSTKIT_CARRIED_SIZE_FLAGS " -fPIC -fno-plt")
# Nothing replaces their own functions at load time (the engine exports only
# its entry points), so calls between them may be direct and inlined.
string(APPEND INSTKIT_CARRIED_SIZE_FLAGS " -fno-semantic-interposition")
string(APPEND INSTKIT_CARRIED_SIZE_FLAGS " -fno-asynchronous-unwind-tables -fno-unwind-tables")
set(INSTKIT_CARRIED_CXX_ONLY_FLAGS "-fno-exceptions -fno-rtti")

# Sets ipo_supported, and where it is true the options that make link-time
# optimisation whole-program in the caller's scope.
macro(instkit_carried_ipo)
  include(CheckIPOSupported)
  check_ipo_supported(RESULT ipo_supported LANGUAGES C CXX)
  if(ipo_supported AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # Whole-program rather than the default thin summaries: smaller
    # (clang needs llvm-ar for it).
    set(CMAKE_C_COMPILE_OPTIONS_IPO -flto=full)
    set(CMAKE_CXX_COMPILE_OPTIONS_IPO -flto=full)
  endif()
endmacro()
