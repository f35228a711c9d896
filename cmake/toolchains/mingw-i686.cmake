# Windows on i686 (the windows-x86 target).
set(INSTKIT_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
