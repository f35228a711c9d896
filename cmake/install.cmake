# Installation (cmake --install) and the Debian package (cpack -G DEB):
# instkit, its man page instkit(1) and its documentation where a tool's go.

install(TARGETS instkit RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Man pages are installed compressed.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(man_page ${CMAKE_BINARY_DIR}/instkit.1.gz)
add_custom_command(
  OUTPUT ${man_page}
  COMMAND ${GZIP_PROGRAM} -9 -n -c ${PROJECT_SOURCE_DIR}/docs/instkit.1 > ${man_page}
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/instkit.1
  VERBATIM)
add_custom_target(man_page ALL DEPENDS ${man_page})
install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Debian's policy: a copyright file and the changelog (compressed) beside the docs.
set(changelog ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_command(
  OUTPUT ${changelog}
  COMMAND ${GZIP_PROGRAM} -9 -n -c ${PROJECT_SOURCE_DIR}/cmake/debian/changelog > ${changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog
  VERBATIM)
add_custom_target(changelog ALL DEPENDS ${changelog})
install(FILES cmake/debian/copyright ${changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs FILES_MATCHING PATTERN "*.md")

set(CPACK_PACKAGE_NAME instkit)
set(CPACK_PACKAGE_VENDOR "instkit developers")
set(CPACK_PACKAGE_CONTACT "instkit developers <instkit@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "build and inspect self-extracting installers for Windows 3.1 programs")
set(CPACK_PACKAGE_DESCRIPTION
    "instkit builds one-file installers (a small launcher with the files appended)\nfrom folders, and inspects, verifies and extracts them without running them.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# The libraries instkit links, with the versions this build needs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The installers it makes open a desktop window through SDL2 where it is present.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libsdl2-2.0-0")
# Times recorded in the package: SOURCE_DATE_EPOCH, else the last commit's.
set(CPACK_INSTKIT_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package_time.cmake)
include(CPack)
