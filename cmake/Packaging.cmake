# Installation beyond the programs, the desktop entry and the icons (the manual pages,
# the bash completion, the copyright and changelog files), the Debian packages that CPack
# builds from it (`cpack -G DEB` in the build folder), and their tests. Included once, at
# the end of CMakeLists.txt, so that its install steps run after those of the programs.
include(GNUInstallDirs)

set(SONDMARK_DIST_DIR ${CMAKE_CURRENT_SOURCE_DIR}/dist)

# sondmark_gzip(SOURCE OUTPUT): a build step that compresses the file SOURCE of dist/ as
# Debian compresses manual pages and changelogs (-n: no name or time in the header, so the
# same file gives the same bytes) into OUTPUT in the build folder.
set(SONDMARK_GZIPPED "")
function(sondmark_gzip source output)
  get_filename_component(folder ${output} DIRECTORY)
  string(REGEX REPLACE "\\.gz$" "" plain ${output})
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${CMAKE_COMMAND} -E copy ${SONDMARK_DIST_DIR}/${source} ${plain}
    COMMAND gzip -9nf ${plain}
    DEPENDS ${SONDMARK_DIST_DIR}/${source}
    COMMENT "Compressing ${source}" VERBATIM)
  set(SONDMARK_GZIPPED ${SONDMARK_GZIPPED} ${output} PARENT_SCOPE)
endfunction()

# sondmark_package_program(TARGET COMPONENT): the program TARGET of the package COMPONENT,
# once it is installed stripped (CPack's CPACK_STRIP_FILES, `cmake --install --strip`),
# also loses its .comment section (the compilers' versions, of no use at run time), as
# dh_strip does for Debian's own packages. Runs after the program's own install step.
function(sondmark_package_program target component)
  install(CODE "
    set(program \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/${target}\")
    if(CMAKE_INSTALL_DO_STRIP AND EXISTS \"\${program}\")
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment \"\${program}\"
        RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR \"strip --remove-section=.comment failed on \${program}\")
      endif()
    endif()" COMPONENT ${component})
endfunction()

# sondmark_package_docs(COMPONENT PACKAGE): the copyright file and the changelog of the
# Debian package PACKAGE in /usr/share/doc/PACKAGE, and its lintian overrides.
# The packages are not uploaded to Debian's archive, so their first changelog entry
# closes no request-for-packaging bug: dist/lintian-overrides says so to lintian.
function(sondmark_package_docs component package)
  install(FILES ${SONDMARK_DIST_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
    COMPONENT ${component})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  install(FILES ${SONDMARK_DIST_DIR}/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${package}
    COMPONENT ${component})
endfunction()

if(TARGET sondmark)
  sondmark_gzip(sondmark.1 ${CMAKE_CURRENT_BINARY_DIR}/man/sondmark.1.gz)
  sondmark_gzip(changelog ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.Debian.gz)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/man/sondmark.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli)
  install(FILES ${SONDMARK_DIST_DIR}/sondmark.bash-completion
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME sondmark
    COMPONENT cli)
  sondmark_package_program(sondmark cli)
  sondmark_package_docs(cli sondmark)
endif()
if(TARGET sondmark-window)
  sondmark_gzip(sondmark-window.1 ${CMAKE_CURRENT_BINARY_DIR}/man/sondmark-window.1.gz)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/man/sondmark-window.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT window)
  sondmark_package_program(sondmark-window window)
  sondmark_package_docs(window sondmark-window)
endif()
if(SONDMARK_GZIPPED)
  add_custom_target(sondmark_dist_files ALL DEPENDS ${SONDMARK_GZIPPED})
endif()

# ---- Debian packages -----------------------------------------------------------
# Two packages: sondmark, the command line with its manual page and completion, which
# needs no GUI library; and sondmark-window, the window with its desktop entry and icons,
# which depends on it.
set(SONDMARK_PACKAGE_MAINTAINER "Sondmark developers <sondmark@users.noreply.github.com>")
# The Debian revision: the packages' version is PROJECT_VERSION-SONDMARK_DEBIAN_REVISION,
# and dist/changelog's latest entry must name that version.
set(SONDMARK_DEBIAN_REVISION 1)
set(SONDMARK_DEBIAN_VERSION ${PROJECT_VERSION}-${SONDMARK_DEBIAN_REVISION})
file(STRINGS ${SONDMARK_DIST_DIR}/changelog SONDMARK_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT SONDMARK_CHANGELOG_TOP MATCHES "^sondmark \\(${SONDMARK_DEBIAN_VERSION}\\) ")
  message(FATAL_ERROR "dist/changelog's latest entry is not of version ${SONDMARK_DEBIAN_VERSION}: "
    "${SONDMARK_CHANGELOG_TOP}")
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sondmark)
set(CPACK_PACKAGE_VENDOR "Sondmark developers")
set(CPACK_PACKAGE_CONTACT "${SONDMARK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SONDMARK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${SONDMARK_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_SOURCE sondmark)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli)
if(TARGET sondmark-window)
  list(APPEND CPACK_COMPONENTS_ALL window)
endif()
set(CPACK_DEBIAN_CLI_PACKAGE_NAME sondmark)
set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME sondmark-window)
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "sondmark (= ${SONDMARK_DEBIAN_VERSION})")
set(CPACK_DEBIAN_WINDOW_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_CLI_DESCRIPTION
  "lists the files of one directory tree that have no copy in another
Sondmark answers one question about two directory trees: which files under
directory A, at any depth, have no copy (same size and SHA-1 content) anywhere
under directory B, whatever their names and places. Use it to check that an
archive or a second disk really holds every file of a working tree.
.
A catalogue of every file seen (an SQLite database) makes a repeated check read
only what changed. It runs as a command (sondmark DIR_A DIR_B [FULL]), without
any GUI library; the package sondmark-window adds a small Qt window.")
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
  # The README, --help and the manual page list the same options.
  add_test(NAME dist.option_lists
    COMMAND bash ${SONDMARK_DIST_DIR}/options_test.sh ${CMAKE_CURRENT_SOURCE_DIR}/README.md
            ${SONDMARK_DIST_DIR}/sondmark.1 $<TARGET_FILE:sondmark>)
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
