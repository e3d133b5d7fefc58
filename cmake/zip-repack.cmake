# Run by cpack after it has made the zip: makes it again with zip, members
# sorted by name, each with the time SOURCE_DATE_EPOCH says
# (cmake/source-date-epoch.cmake), a fixed mode and no extra fields (cpack's
# zip has the builder's user and group ids in them, and its members in the
# order the file system lists them), so that two builds of one commit make
# the same bytes, whoever builds them where. Needs zip and touch (Debian:
# zip, coreutils).
find_program(_list_item_zip zip)
find_program(_list_item_touch touch)
if(NOT _list_item_zip OR NOT _list_item_touch)
  message(WARNING "no zip or touch: the zip is as cpack made it, members in no set order")
  return()
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.zip$")
    continue()
  endif()
  set(tree "${package}.tree")
  file(REMOVE_RECURSE "${tree}")
  file(MAKE_DIRECTORY "${tree}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf "${package}" WORKING_DIRECTORY "${tree}"
                  RESULT_VARIABLE unpacked)
  if(NOT unpacked EQUAL 0)
    message(FATAL_ERROR "cannot unpack ${package}")
  endif()
  file(GLOB_RECURSE members RELATIVE "${tree}" LIST_DIRECTORIES true "${tree}/*")
  list(SORT members)
  foreach(member IN LISTS members)
    if(IS_DIRECTORY "${tree}/${member}" OR member MATCHES "\\.exe$")
      file(CHMOD "${tree}/${member}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
           GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    else()
      file(CHMOD "${tree}/${member}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
  endforeach()
  execute_process(COMMAND ${_list_item_touch} -h -d @$ENV{SOURCE_DATE_EPOCH} ${members}
                  WORKING_DIRECTORY "${tree}" RESULT_VARIABLE touched)
  file(REMOVE "${package}")
  # A zip's times are local times: UTC, so that the time zone does not show.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC0
                          ${_list_item_zip} -X -q -9 "${package}" ${members}
                  WORKING_DIRECTORY "${tree}" RESULT_VARIABLE zipped)
  file(REMOVE_RECURSE "${tree}")
  if(NOT touched EQUAL 0 OR NOT zipped EQUAL 0)
    message(FATAL_ERROR "cannot make ${package} again")
  endif()
endforeach()
