# The carried launcher and engine: the runtime's failure paths without
# exceptions (carried_runtime.cpp), then stripped (launcher.carried and
# sample_engine.carried.so beside the built ones), their debugging information
# kept aside (*.debug, linked by .gnu_debuglink) for gdb.
add_library(carried_runtime STATIC ${PROJECT_SOURCE_DIR}/cmake/carried_runtime.cpp)
# GCC optimises each across its files in one piece, not in parallel parts
# that each keep their own copies of what they inline (the engine 1.9 KB less
# packed; the launcher a little smaller, and no longer moved by where the
# parts happen to split).
if(CMAKE_INTERPROCEDURAL_OPTIMIZATION AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_link_options(sample_engine PRIVATE -flto-partition=one)
  target_link_options(launcher PRIVATE -flto-partition=one)
endif()
# The platform layer, the background and the launcher's own code switch on
# few and cold values: compares take less room than jump tables there (192
# bytes less). The extractor's decoding keeps its tables. None of it is the
# extractor's hot path, so GCC builds it smallest (-Oz, as clang builds all
# of them): 576 bytes less, which keeps the launcher further from its next
# 4 KB step (README).
set(cold_flags -fno-jump-tables -fno-builtin-fprintf)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
  list(APPEND cold_flags -Oz)
endif()
foreach(target platform platform_settings platform_command_line background launcher_core
               launcher)
  target_compile_options(${target} PRIVATE ${cold_flags})
endforeach()
foreach(target launcher sample_engine)
  # Linked whole: its operator new must win over the standard library's.
  target_link_libraries(${target} PRIVATE $<LINK_LIBRARY:WHOLE_ARCHIVE,carried_runtime>)
  set(built $<TARGET_FILE:${target}>)
  if(target STREQUAL "launcher")
    set(carried ${CMAKE_BINARY_DIR}/launcher.carried)
  else()
    set(carried ${CMAKE_BINARY_DIR}/sample_engine.carried.so)
  endif()
  add_custom_command(
    OUTPUT ${carried} ${carried}.debug
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${built} ${carried}.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-all --remove-section=.comment
            --add-gnu-debuglink=${carried}.debug ${built} ${carried}
    DEPENDS ${target}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    COMMENT "Stripping the carried ${target}"
    VERBATIM)
  list(APPEND carried_files ${carried})
endforeach()
add_custom_target(carried_files ALL DEPENDS ${carried_files})
