# The Debian package's copyright and changelog, made from LICENSE and
# CHANGELOG.md when the build is configured (and again when either changes).

# LICENSE in Debian's machine-readable copyright format: its copyright line
# as the Copyright field, the licence text as the Expat licence (Debian's
# name for this MIT text). With STATIC_LIBC, a comment says that the C
# library is linked in, under which licence, and where its source is.
function(list_item_debian_copyright license out)
  cmake_parse_arguments(PARSE_ARGV 2 arg "STATIC_LIBC" "" "")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${license})
  file(STRINGS ${license} lines)
  set(holder "")
  set(text "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^Copyright \\(c\\) (.+)$")
      set(holder "${CMAKE_MATCH_1}")
    elseif(holder AND line STREQUAL "")
      string(APPEND text " .\n")
    elseif(holder)
      string(APPEND text " ${line}\n")
    endif()
  endforeach()
  if(NOT holder)
    message(FATAL_ERROR "${license} has no 'Copyright (c) ...' line")
  endif()
  string(REGEX REPLACE "^ \\.\n" "" text "${text}")
  set(comment "")
  if(arg_STATIC_LIBC)
    set(comment "Comment: The program is linked statically with the GNU C Library of the
 system it was built on (for the Debian package, the glibc named in its
 Built-Using field), which is under the GNU Lesser General Public License
 2.1 or later; on Debian systems its text is in
 /usr/share/common-licenses/LGPL-2.1. The library's source is that glibc
 source package; the program's own source, from which it can be linked
 again with a changed library, is list-item's.
")
  endif()
  file(WRITE ${out} "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}
${comment}
Files: *
Copyright: ${holder}
License: Expat
${text}")
endfunction()

# Day of the week of a date, 0 for Sunday (Sakamoto's method).
function(_list_item_weekday year month day out)
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  if(month LESS 3)
    math(EXPR year "${year} - 1")
  endif()
  math(EXPR index "${month} - 1")
  list(GET offsets ${index} offset)
  math(EXPR weekday "(${year} + ${year} / 4 - ${year} / 100 + ${year} / 400 + ${offset} + ${day}) % 7")
  set(${out} ${weekday} PARENT_SCOPE)
endfunction()

# CHANGELOG.md ("## VERSION (YYYY-MM-DD HH:MM UTC)" headings over "- " items, each
# maybe continued on indented lines) as a Debian changelog, one entry per
# version. The newest version must be the project's.
function(list_item_debian_changelog changelog out maintainer)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
  file(STRINGS ${changelog} lines)
  set(days Sun Mon Tue Wed Thu Fri Sat)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  set(text "")
  set(trailer "")
  set(newest "")
  foreach(line IN LISTS lines)
    string(REPLACE "`" "" line "${line}")
    if(line MATCHES "^## ")
      # Debian wants every entry later than the one before it, so a time too.
      if(NOT line MATCHES "^## [0-9.]+ \\([0-9-]+ [0-9:]+ UTC\\)$")
        message(FATAL_ERROR "${changelog}: '${line}' is not '## VERSION (YYYY-MM-DD HH:MM UTC)'")
      endif()
    endif()
    if(line MATCHES "^## ([0-9.]+) \\(([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9]) ([0-9][0-9]:[0-9][0-9]) UTC\\)$")
      set(version ${CMAKE_MATCH_1})
      set(year ${CMAKE_MATCH_2})
      math(EXPR month "${CMAKE_MATCH_3}")
      math(EXPR day "${CMAKE_MATCH_4}")
      if(NOT newest)
        set(newest ${version})
      endif()
      _list_item_weekday(${year} ${month} ${day} weekday)
      list(GET days ${weekday} day_name)
      math(EXPR month_index "${month} - 1")
      list(GET months ${month_index} month_name)
      string(APPEND text "${trailer}${PROJECT_NAME} (${version}) unstable; urgency=medium\n\n")
      set(trailer "\n -- ${maintainer}  ${day_name}, ${CMAKE_MATCH_4} ${month_name} ${year} ${CMAKE_MATCH_5}:00 +0000\n\n")
    elseif(newest AND line MATCHES "^- (.*)$")
      string(APPEND text "  * ${CMAKE_MATCH_1}\n")
    elseif(newest AND line MATCHES "^  (.*)$")
      string(APPEND text "    ${CMAKE_MATCH_1}\n")
    endif()
  endforeach()
  if(NOT newest STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "${changelog} starts with version '${newest}', not ${PROJECT_VERSION}")
  endif()
  string(REGEX REPLACE "\n+$" "\n" trailer "${trailer}")
  file(WRITE ${out} "${text}${trailer}")
endfunction()
