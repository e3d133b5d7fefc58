# Installing and packaging. `cmake --install` puts the tool and its manual
# page in place; `cmake --build DIR --target package` (cpack) makes
# list-item_VERSION_amd64.deb from a Linux build, and from a Windows build
# list-item-VERSION-win64.zip with list-item.exe and a README.txt.
if(WIN32)
  # The zip holds the .exe and its notes side by side, with Windows line ends.
  install(TARGETS list-item RUNTIME DESTINATION .)
  configure_file(${PROJECT_SOURCE_DIR}/doc/README-windows.txt ${PROJECT_BINARY_DIR}/README.txt
                 @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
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
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "list-item developers <list-item@localhost>")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # Needs dpkg-shlibdeps and file (Debian: dpkg-dev, file) to find the
  # libraries it runs on.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
