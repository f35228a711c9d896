# Compile and link flags of the nested build that makes the launcher and the
# engine instkit carries (cmake/carried.cmake): built for size whatever the
# build type of instkit, and needing only the C runtime where they run.

include(${CMAKE_CURRENT_LIST_DIR}/carried_compile_flags.cmake)
set(CMAKE_C_FLAGS_MINSIZEREL "${INSTKIT_CARRIED_SIZE_FLAGS}")
set(CMAKE_CXX_FLAGS_MINSIZEREL "${INSTKIT_CARRIED_SIZE_FLAGS} ${INSTKIT_CARRIED_CXX_ONLY_FLAGS}")
# Optimised across files where the toolchain can.
instkit_carried_ipo()
if(ipo_supported)
  set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)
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
