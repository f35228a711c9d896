# Compile and link flags of the nested build that makes the launcher and the
# engine instkit carries (cmake/carried.cmake): built for size whatever the
# build type of instkit, and needing only the C runtime where they run.

# Size first, no unwind tables (nothing unwinds: no exceptions), each function
# and object in a section of its own for the linker to drop, optimised across
# files at link time (hence flags that the link step sees too). Debugging
# information is made, then kept aside by carried_strip.cmake.
set(size_flags "-Os")
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(size_flags "-Oz") # clang's -Os still favours speed
endif()
string(APPEND size_flags " -g -DNDEBUG -ffunction-sections -fdata-sections")
# Code generated at link time is position-independent as the libraries are:
# the C library's data (stderr, environ) is then reached through the GOT, not
# copied into the launcher and exported from it.
string(APPEND size_flags " -fPIC -fno-plt")
# Nothing replaces their own functions at load time (the engine exports only
# its entry points), so calls between them may be direct and inlined.
string(APPEND size_flags " -fno-semantic-interposition")
string(APPEND size_flags " -fno-asynchronous-unwind-tables -fno-unwind-tables")
set(CMAKE_C_FLAGS_MINSIZEREL "${size_flags}")
set(CMAKE_CXX_FLAGS_MINSIZEREL "${size_flags} -fno-exceptions -fno-rtti")
# Optimised across files where the toolchain can (clang needs llvm-ar for it).
include(CheckIPOSupported)
check_ipo_supported(RESULT ipo_supported LANGUAGES C CXX)
if(ipo_supported)
  set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # Whole-program rather than the default thin summaries: smaller.
    set(CMAKE_C_COMPILE_OPTIONS_IPO -flto=full)
    set(CMAKE_CXX_COMPILE_OPTIONS_IPO -flto=full)
  endif()
else()
  message(STATUS "No link-time optimisation for the carried launcher and engine: the toolchain has none")
endif()
# For the size test, which judges the size only of an optimised build.
file(WRITE ${CMAKE_BINARY_DIR}/link_time_optimisation "${ipo_supported}\n")

# The pieces of the C++ runtime they use are linked in, hidden from the
# dynamic symbol table (carried_runtime.cpp too, in libcarried_runtime.a);
# what nothing reaches is dropped. Every symbol is bound at load (-fno-plt
# binds nearly all anyway), so the few PLT slots that the C library's own
# objects call through are read-only with the rest of the GOT, rather than
# writable on a page of their own. No spare dynamic entries: nothing edits
# them after the link. No unwind table index (nor its program header):
# nothing unwinds, as above.
add_link_options(-static-libstdc++ -static-libgcc
                 -Wl,--exclude-libs,libstdc++.a:libgcc.a:libgcc_eh.a:libcarried_runtime.a
                 -Wl,--gc-sections -Wl,--as-needed -Wl,-O1 -Wl,--hash-style=gnu
                 -Wl,-z,noseparate-code -Wl,-z,now -Wl,--build-id=none
                 -Wl,--spare-dynamic-tags=0 -Wl,--no-eh-frame-hdr)
