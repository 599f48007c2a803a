# Installation beyond the program, its desktop entry and icon (the manual page and the
# bash completion), the Debian package that CPack builds from it (`cpack -G DEB` in the
# build folder), and the tests of the three. Included once, at the end of CMakeLists.txt.
include(GNUInstallDirs)

set(SONDMARK_DIST_DIR ${CMAKE_CURRENT_SOURCE_DIR}/dist)

if(TARGET sondmark)
  # The manual page, compressed as Debian installs manual pages (-n: no name or time in
  # the header, so the same page gives the same bytes).
  set(SONDMARK_MAN_PAGE ${CMAKE_CURRENT_BINARY_DIR}/man/sondmark.1)
  add_custom_command(OUTPUT ${SONDMARK_MAN_PAGE}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${SONDMARK_DIST_DIR}/sondmark.1 ${SONDMARK_MAN_PAGE}
    COMMAND gzip -9nf ${SONDMARK_MAN_PAGE}
    DEPENDS ${SONDMARK_DIST_DIR}/sondmark.1
    COMMENT "Compressing the manual page" VERBATIM)
  add_custom_target(sondmark_man_page ALL DEPENDS ${SONDMARK_MAN_PAGE}.gz)
  install(FILES ${SONDMARK_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli)
  install(FILES ${SONDMARK_DIST_DIR}/sondmark.bash-completion
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME sondmark
    COMPONENT cli)
endif()

# ---- Debian packages -----------------------------------------------------------
# Two packages: sondmark, the command line with its manual page and completion, which
# needs no GUI library; and sondmark-window, the window with its desktop entry and icons,
# which depends on it.
set(SONDMARK_PACKAGE_MAINTAINER "Sondmark developers <sondmark@localhost>"
  CACHE STRING "Maintainer named in the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sondmark)
set(CPACK_PACKAGE_VENDOR "Sondmark developers")
set(CPACK_PACKAGE_CONTACT "${SONDMARK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SONDMARK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli)
if(TARGET sondmark-window)
  list(APPEND CPACK_COMPONENTS_ALL window)
endif()
set(CPACK_DEBIAN_CLI_PACKAGE_NAME sondmark)
set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME sondmark-window)
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "sondmark (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_WINDOW_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_CLI_DESCRIPTION
  "lists the files of one directory tree that have no copy in another
Sondmark answers one question about two directory trees: which files under
directory A, at any depth, have no copy (same size and SHA-1 content) anywhere
under directory B, whatever their names and places. Use it to check that an
archive or a second disk really holds every file of a working tree.
.
A catalogue of every file seen (an SQLite database) makes a repeated check read
only what changed. It runs as a command (sondmark DIR_A DIR_B [FULL]), without any GUI
library; the package sondmark-window adds a small Qt window.")
set(CPACK_DEBIAN_WINDOW_DESCRIPTION
  "window of Sondmark, which lists the files of a tree that have no copy in another
The window of Sondmark: two directory boxes, a Full Checksums box and GO; it
shows the scans' progress, the log and the files of directory A that have no
copy anywhere under directory B. The command sondmark opens it when it is
started without directories.")
# dpkg-shlibdeps names the libraries each program links (SQLite and the C++ runtime for
# both; Qt Widgets and Gui for the window). Qt's xcb and offscreen platform plugins
# come with libqt6gui6; the Wayland plugin is apart.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_CLI_PACKAGE_SUGGESTS "sondmark-window")
set(CPACK_DEBIAN_WINDOW_PACKAGE_SUGGESTS "qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# ---- tests ---------------------------------------------------------------------
# Not in a sanitizer build, which builds and runs the core tests alone.
if(SONDMARK_BUILD_TESTS AND TARGET sondmark AND NOT SONDMARK_SANITIZE)
  add_test(NAME dist.man_page
    COMMAND bash ${SONDMARK_DIST_DIR}/man_test.sh ${SONDMARK_DIST_DIR}/sondmark.1
            $<TARGET_FILE:sondmark>)
  add_test(NAME dist.bash_completion
    COMMAND bash ${SONDMARK_DIST_DIR}/completion_test.sh
            ${SONDMARK_DIST_DIR}/sondmark.bash-completion $<TARGET_FILE:sondmark>)
  # Builds the .deb from this build folder and runs the program it installs. With
  # CI=true as root it installs the package on the system (and removes it after);
  # otherwise it unpacks it into a folder of its own.
  add_test(NAME dist.package
    COMMAND bash ${SONDMARK_DIST_DIR}/package_test.sh ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(dist.package PROPERTIES TIMEOUT 900 RESOURCE_LOCK system_packages)
endif()
