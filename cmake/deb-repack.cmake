# Run by cpack after it has made the .deb: packs it again with dpkg-deb,
# which gives every member the time SOURCE_DATE_EPOCH says
# (cmake/source-date-epoch.cmake), sorts them by name and owns them by root,
# so that two builds of one commit make the same bytes; on the way it adds
# the Built-Using field (CPACK_LIST_ITEM_BUILT_USING, set in packaging.cmake),
# which cpack cannot write, to the control file.
if(CPACK_LIST_ITEM_STATIC_LIBC AND NOT CPACK_LIST_ITEM_BUILT_USING)
  message(WARNING "no libc6-dev package was found when the build was configured: "
          "the .deb does not say which C library it holds")
endif()
find_program(_list_item_dpkg_deb dpkg-deb)
if(NOT _list_item_dpkg_deb)
  message(WARNING "no dpkg-deb: the .deb is as cpack made it, with the times of this build")
  return()
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  set(tree "${package}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND ${_list_item_dpkg_deb} -R "${package}" "${tree}" RESULT_VARIABLE unpacked)
  if(NOT unpacked EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -R ${package} failed")
  endif()
  if(CPACK_LIST_ITEM_BUILT_USING)
    file(READ "${tree}/DEBIAN/control" control)
    string(REGEX REPLACE "\n+$" "" control "${control}")
    string(REGEX REPLACE "\nBuilt-Using: [^\n]*" "" control "${control}")
    string(APPEND control "\nBuilt-Using: ${CPACK_LIST_ITEM_BUILT_USING}\n")
    file(WRITE "${tree}/DEBIAN/control" "${control}")
  endif()
  execute_process(COMMAND ${_list_item_dpkg_deb} --root-owner-group -Zgzip -b "${tree}" "${package}"
                  RESULT_VARIABLE packed OUTPUT_QUIET)
  file(REMOVE_RECURSE "${tree}")
  if(NOT packed EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -b ${package} failed")
  endif()
endforeach()
