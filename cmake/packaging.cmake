# Installing and packaging. `cmake --install` puts the tool, its manual
# page, its bash completion, its copyright and changelog in place; `cmake
# --build DIR --target package` (cpack) makes list-item_VERSION_amd64.deb
# from a Linux build, and from a Windows build list-item-VERSION-win64.zip,
# one folder of that name with list-item.exe, a README.txt, the licence and
# (from MinGW-w64) the notices of the runtime linked into the .exe.
set(LIST_ITEM_MAINTAINER "list-item developers <list-item@example.org>" CACHE STRING
    "Maintainer of the Debian package, as: name <address>")
include(${CMAKE_CURRENT_LIST_DIR}/debian-docs.cmake)
# Folders that are installed get the modes folders have on Debian, whatever
# the builder's umask (a user's is 002 there).
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
if(WIN32)
  # The zip holds the .exe and its notes side by side, with Windows line ends.
  install(TARGETS list-item RUNTIME DESTINATION .)
  configure_file(${PROJECT_SOURCE_DIR}/doc/README-windows.txt ${PROJECT_BINARY_DIR}/README.txt
                 @ONLY NEWLINE_STYLE CRLF)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/LICENSE.txt
                 @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt ${PROJECT_BINARY_DIR}/LICENSE.txt DESTINATION .)
  if(MINGW)
    # The notices of the MinGW-w64 runtime linked into the .exe.
    configure_file(${PROJECT_SOURCE_DIR}/doc/windows-notices.txt
                   ${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES.txt @ONLY NEWLINE_STYLE CRLF)
    install(FILES ${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES.txt DESTINATION .)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win64)
  # Unpacked, it is one folder of the same name, as release zips are.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/zip-repack.cmake)
else()
  install(TARGETS list-item RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Manual pages are installed compressed where gzip is at hand, as Debian has them.
  set(_man_page ${PROJECT_SOURCE_DIR}/doc/list-item.1)
  find_program(LIST_ITEM_GZIP gzip)
  if(LIST_ITEM_GZIP)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/list-item.1.gz
                       COMMAND sh -c "\"$0\" -9nc \"$1\" > \"$2\"" ${LIST_ITEM_GZIP}
                               ${_man_page} ${PROJECT_BINARY_DIR}/list-item.1.gz
                       DEPENDS ${_man_page} VERBATIM)
    add_custom_target(man_page ALL DEPENDS ${PROJECT_BINARY_DIR}/list-item.1.gz)
    set(_man_page ${PROJECT_BINARY_DIR}/list-item.1.gz)
  endif()
  install(FILES ${_man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/src/list-item.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME list-item)
  # Where Debian has them: the licence in its copyright format, the
  # changelog compressed as the manual page is.
  set(_copyright_says "")
  if(LIST_ITEM_STATIC_LIBC)
    set(_copyright_says STATIC_LIBC)
  endif()
  list_item_debian_copyright(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/copyright ${_copyright_says})
  list_item_debian_changelog(${PROJECT_SOURCE_DIR}/CHANGELOG.md
                             ${PROJECT_BINARY_DIR}/debian-changelog "${LIST_ITEM_MAINTAINER}")
  if(LIST_ITEM_GZIP)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/changelog.gz
                       COMMAND sh -c "\"$0\" -9nc \"$1\" > \"$2\"" ${LIST_ITEM_GZIP}
                               ${PROJECT_BINARY_DIR}/debian-changelog ${PROJECT_BINARY_DIR}/changelog.gz
                       DEPENDS ${PROJECT_BINARY_DIR}/debian-changelog VERBATIM)
    add_custom_target(changelog_gz ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz)
    install(FILES ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
  else()
    install(FILES ${PROJECT_BINARY_DIR}/debian-changelog DESTINATION ${CMAKE_INSTALL_DOCDIR}
            RENAME changelog)
  endif()
  install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/doc/list-item.lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME list-item)
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LIST_ITEM_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_PACKAGE_DESCRIPTION [[list-item reads an item data file (itemdata.txt) and writes the items of
one kind, and for four of the five kinds of one grade, to that kind's list
file beside it, one per line and in file order. It asks for the kind and
grade in a console dialogue, or takes them from the command line, which
can also write all five lists from one read of the data file.

A list file is replaced only once the new one is complete, so an old list
is never emptied or left half-written.]])
  # Needs dpkg-shlibdeps and file (Debian: dpkg-dev, file) to find the
  # libraries it runs on: none, as it is linked statically, and a library
  # that came back would be named here.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  if(LIST_ITEM_STATIC_LIBC)
    # The C library linked in, named as Debian names what a package was
    # built with (its Built-Using field, which cpack cannot write itself):
    # the source package of the libc.a linked, as installed here.
    find_program(LIST_ITEM_DPKG_QUERY dpkg-query)
    if(LIST_ITEM_DPKG_QUERY)
      execute_process(COMMAND ${LIST_ITEM_DPKG_QUERY} -W "-f=\${source:Package} (= \${source:Version})" libc6-dev
                      OUTPUT_VARIABLE CPACK_LIST_ITEM_BUILT_USING RESULT_VARIABLE queried ERROR_QUIET)
      if(NOT queried EQUAL 0)
        set(CPACK_LIST_ITEM_BUILT_USING "")
      endif()
    endif()
  endif()
  set(CPACK_LIST_ITEM_STATIC_LIBC ${LIST_ITEM_STATIC_LIBC})
  set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb-repack.cmake)
endif()
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_STRIP_FILES ON)
# Every member's time from the commit built (or CHANGELOG.md), not the
# build's own: cmake/source-date-epoch.cmake sets SOURCE_DATE_EPOCH before
# cpack installs the files to pack, so that strip, which writes the time
# into list-item.exe's header again, takes it too.
set(CPACK_LIST_ITEM_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_INSTALL_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/source-date-epoch.cmake)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
