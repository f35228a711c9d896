# Windows on x86_64 (the windows-x64 target).
set(INSTKIT_MINGW_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
