# Builds list-item.exe (and its unit tests) with the MinGW-w64 cross
# toolchain beside this native build, and runs under Wine both the
# cross-built unit tests and the whole end-to-end suite against the .exe.
# Included from tests/ when LIST_ITEM_WINDOWS_TESTS is on.
include(ExternalProject)

find_program(LIST_ITEM_WINE NAMES wine wine64 PATHS /usr/lib/wine REQUIRED)
find_program(LIST_ITEM_WINESERVER NAMES wineserver PATHS /usr/lib/wine REQUIRED)

set(windows_dir ${CMAKE_BINARY_DIR}/mingw)
set(windows_exe ${windows_dir}/list-item.exe)
ExternalProject_Add(windows_build
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${windows_dir}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64.cmake
    -DCMAKE_BUILD_TYPE=Release
    -DLIST_ITEM_BUILD_TESTS=ON
    -DLIST_ITEM_WERROR=${LIST_ITEM_WERROR}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${windows_exe})
add_dependencies(e2e_tests windows_build)

# A private, quiet Wine prefix in the build folder, made once before the
# tests, with its server kept running between them (starting one for every
# run of the tool costs seconds). The server must not hold CTest's output
# pipe open, or CTest waits for it.
set(wine_env
  "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix"
  "WINEDEBUG=-all"
  "WINEDLLOVERRIDES=mscoree,mshtml=")
add_test(NAME windows.wine_prefix
  COMMAND sh -c "\"$2\" wineboot --init && \"$1\" -w && \"$1\" -p20 </dev/null >/dev/null 2>&1"
          sh ${LIST_ITEM_WINESERVER} ${LIST_ITEM_WINE})
add_test(NAME windows.wine_stop COMMAND ${LIST_ITEM_WINESERVER} -k)
set_tests_properties(windows.wine_prefix PROPERTIES
  ENVIRONMENT "${wine_env}" FIXTURES_SETUP wine_prefix)
set_tests_properties(windows.wine_stop PROPERTIES
  ENVIRONMENT "${wine_env}" FIXTURES_CLEANUP wine_prefix)

add_test(NAME windows.unit_tests
  COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${windows_dir} --output-on-failure
          --no-tests=error -j 8)
set_tests_properties(windows.unit_tests PROPERTIES
  ENVIRONMENT "${wine_env}" FIXTURES_REQUIRED wine_prefix)

# The suite runs in shards rather than one test per case: each shard is a
# plain test whose environment is a proper list, and the shards run in parallel.
set(shards 8)
math(EXPR last_shard "${shards} - 1")
foreach(shard RANGE ${last_shard})
  add_test(NAME windows.e2e.${shard} COMMAND e2e_tests)
  set_tests_properties(windows.e2e.${shard} PROPERTIES
    ENVIRONMENT "${wine_env};LIST_ITEM_RUNNER=${LIST_ITEM_WINE};LIST_ITEM_EXE=${windows_exe};LIST_ITEM_CONSOLE_CRLF=1;GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${shard}"
    FIXTURES_REQUIRED wine_prefix)
endforeach()
