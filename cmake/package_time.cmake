# Read by cpack as it packs (CPACK_PROJECT_CONFIG_FILE): every time the .deb
# records (its files, its tar and ar headers) is SOURCE_DATE_EPOCH, which cpack
# honours; when the caller sets none, the time of the checkout's last commit,
# so that two checkouts of one commit, made at other times, pack the same bytes.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} OR "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  find_program(INSTKIT_GIT git)
  if(INSTKIT_GIT)
    execute_process(COMMAND ${INSTKIT_GIT} log -1 --format=%ct
                    WORKING_DIRECTORY ${CPACK_INSTKIT_SOURCE_DIR}
                    OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE status ERROR_QUIET)
    if(status EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
      set(ENV{SOURCE_DATE_EPOCH} ${commit_time})
    endif()
  endif()
endif()
