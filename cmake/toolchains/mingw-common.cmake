# Cross build for Windows with Debian's mingw-w64 (package mingw-w64): the
# launcher and the sample engine of a Windows installer. Included by
# mingw-x86_64.cmake and mingw-i686.cmake, which name the architecture.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${INSTKIT_MINGW_ARCH})
set(triple ${INSTKIT_MINGW_ARCH}-w64-mingw32)

# The win32 threads flavour: nothing of ours uses threads, and it needs no
# threads library beside the program.
find_program(CMAKE_C_COMPILER NAMES ${triple}-gcc-win32 ${triple}-gcc)
find_program(CMAKE_CXX_COMPILER NAMES ${triple}-g++-win32 ${triple}-g++)
find_program(CMAKE_RC_COMPILER NAMES ${triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
