# The launcher and the sample engine that instkit carries come from a nested
# build of this source tree (INSTKIT_CARRIED_ONLY): built for size, without the
# sanitizers or the build type of the enclosing build, and stripped. Sets
# INSTKIT_CARRIED_LAUNCHER and INSTKIT_CARRIED_ENGINE; target carried_build.
include(ExternalProject)

set(INSTKIT_CARRIED_DIR ${CMAKE_BINARY_DIR}/carried)
set(INSTKIT_CARRIED_LAUNCHER ${INSTKIT_CARRIED_DIR}/launcher.carried)
set(INSTKIT_CARRIED_ENGINE ${INSTKIT_CARRIED_DIR}/sample_engine.carried.so)

set(carried_args
    -DINSTKIT_CARRIED_ONLY=ON
    -DCMAKE_BUILD_TYPE=MinSizeRel
    -DINSTKIT_WERROR=${INSTKIT_WERROR}
    -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
    -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
    -DCMAKE_OBJCOPY=${CMAKE_OBJCOPY}
    -DINSTKIT_SYSTEM_FONT=${INSTKIT_SYSTEM_FONT})
foreach(passed CMAKE_TOOLCHAIN_FILE CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER)
  if(DEFINED ${passed})
    list(APPEND carried_args -D${passed}=${${passed}})
  endif()
endforeach()

ExternalProject_Add(carried_build
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${INSTKIT_CARRIED_DIR}
  CMAKE_ARGS ${carried_args}
  INSTALL_COMMAND ""
  # The nested build decides itself what is out of date.
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${INSTKIT_CARRIED_LAUNCHER} ${INSTKIT_CARRIED_ENGINE}
  STEP_TARGETS build)

# The newest glibc symbol version they may need where they run (the README
# says so; tests/package checks it): __libc_start_main and the dl* calls
# moved into libc at 2.34.
set(INSTKIT_GLIBC_FLOOR 2.34)
