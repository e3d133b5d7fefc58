# Run by cpack before it installs the files to pack: sets SOURCE_DATE_EPOCH,
# the time every member of the package is given (and strip writes into
# list-item.exe), so that two builds of one commit make the same bytes. A
# value already in the environment wins, as Debian's reproducible builds set
# it; then the date of the commit built (git); then, without git, the date
# of the newest CHANGELOG.md entry. cpack's archives, strip and dpkg-deb read
# it from the environment.
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  return()
endif()

# Seconds since 1970 of a UTC date and time (days from the civil calendar).
function(_list_item_epoch_of year month day hour minute out)
  if(month LESS 3)
    math(EXPR year "${year} - 1")
  endif()
  math(EXPR era "${year} / 400")
  math(EXPR year_of_era "${year} - ${era} * 400")
  math(EXPR day_of_year "(153 * ((${month} + 9) % 12) + 2) / 5 + ${day} - 1")
  math(EXPR day_of_era "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
  math(EXPR seconds "((${era} * 146097 + ${day_of_era} - 719468) * 24 + ${hour}) * 3600 + ${minute} * 60")
  set(${out} ${seconds} PARENT_SCOPE)
endfunction()

set(epoch "")
find_program(_list_item_git git)
if(_list_item_git)
  execute_process(COMMAND ${_list_item_git} -C "${CPACK_LIST_ITEM_SOURCE_DIR}" log -1 --format=%ct
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE logged
                  ERROR_QUIET)
  if(NOT logged EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
    set(epoch "")
  endif()
endif()
if(NOT epoch)
  # The first heading is the newest entry (cmake/debian-docs.cmake checks it).
  file(STRINGS "${CPACK_LIST_ITEM_SOURCE_DIR}/CHANGELOG.md" newest LIMIT_COUNT 1
       REGEX "^## [0-9.]+ \\([0-9-]+ [0-9:]+ UTC\\)$")
  if(newest MATCHES "\\(([0-9]+)-([0-9]+)-([0-9]+) ([0-9]+):([0-9]+) UTC\\)$")
    _list_item_epoch_of(${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4}
                        ${CMAKE_MATCH_5} epoch)
  else()
    message(FATAL_ERROR "no git log and no dated entry in ${CPACK_LIST_ITEM_SOURCE_DIR}/CHANGELOG.md "
            "to take the packages' time from; set SOURCE_DATE_EPOCH")
  endif()
endif()
set(ENV{SOURCE_DATE_EPOCH} ${epoch})
