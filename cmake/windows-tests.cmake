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
# pipe open, or CTest waits for it. Wine's home, its desktop settings and
# the server's socket folder (made under TMPDIR) stay in the build folder too.
# Wine turns file names into Unix ones in the locale's character set, so
# without a UTF-8 locale (none is set in a fresh minimal system) names
# beyond ASCII cannot be made.
set(wine_dir ${CMAKE_BINARY_DIR}/wine)
file(MAKE_DIRECTORY ${wine_dir}/home ${wine_dir}/tmp)
set(wine_env
  "LC_ALL=C.UTF-8"
  "WINEARCH=win64"
  "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix"
  "WINEDEBUG=-all"
  "WINEDLLOVERRIDES=mscoree,mshtml="
  "HOME=${wine_dir}/home"
  "XDG_CONFIG_HOME=${wine_dir}/home/.config"
  "XDG_DATA_HOME=${wine_dir}/home/.local/share"
  "XDG_CACHE_HOME=${wine_dir}/home/.cache"
  "XDG_STATE_HOME=${wine_dir}/home/.local/state"
  "TMPDIR=${wine_dir}/tmp")
add_test(NAME windows.wine_prefix
  COMMAND sh -c "sh \"$1\" \"$3\" \"$2\" && \"$2\" -p20 </dev/null >/dev/null 2>&1"
          sh ${PROJECT_SOURCE_DIR}/cmake/wine-prefix.sh ${LIST_ITEM_WINESERVER} ${LIST_ITEM_WINE})
add_test(NAME windows.wine_stop COMMAND ${LIST_ITEM_WINESERVER} -k)
set_tests_properties(windows.wine_prefix PROPERTIES
  ENVIRONMENT "${wine_env}" FIXTURES_SETUP wine_prefix)
set_tests_properties(windows.wine_stop PROPERTIES
  ENVIRONMENT "${wine_env}" FIXTURES_CLEANUP wine_prefix)

# list-item.exe as Explorer and Windows see it: version information and
# manifest compiled in, a console program.
find_program(LIST_ITEM_MINGW_OBJDUMP x86_64-w64-mingw32-objdump REQUIRED)
find_program(LIST_ITEM_MINGW_OBJCOPY x86_64-w64-mingw32-objcopy REQUIRED)
add_test(NAME windows.resources
  COMMAND bash ${PROJECT_SOURCE_DIR}/tests/exe_resources_test.sh ${windows_exe} ${PROJECT_VERSION})
set_tests_properties(windows.resources PROPERTIES ENVIRONMENT
  "OBJDUMP=${LIST_ITEM_MINGW_OBJDUMP};OBJCOPY=${LIST_ITEM_MINGW_OBJCOPY}")

add_test(NAME windows.unit_tests
  COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/nested-ctest.sh ${CMAKE_CTEST_COMMAND}
          --test-dir ${windows_dir} --output-on-failure --no-tests=error -j 8)
set_tests_properties(windows.unit_tests PROPERTIES
  ENVIRONMENT "${wine_env}" FIXTURES_REQUIRED wine_prefix SKIP_RETURN_CODE 77)

# The end-to-end suite again against list-item.exe, one CTest entry per case
# so that a case skipped under Wine shows as skipped. The cases are listed
# when the tests run; the environment is set on them afterwards, since a
# list cannot pass through gtest_discover_tests' PROPERTIES.
gtest_discover_tests(e2e_tests TEST_PREFIX windows.e2e. TEST_LIST windows_e2e_cases
                     DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES)
list(APPEND wine_env "LIST_ITEM_RUNNER=${LIST_ITEM_WINE}" "LIST_ITEM_EXE=${windows_exe}"
     "LIST_ITEM_CONSOLE_CRLF=1")
set(windows_e2e_settings ${CMAKE_CURRENT_BINARY_DIR}/windows_e2e_settings.cmake)
file(WRITE ${windows_e2e_settings} "if(windows_e2e_cases)
  set_tests_properties(\${windows_e2e_cases} PROPERTIES
    ENVIRONMENT [==[${wine_env}]==] FIXTURES_REQUIRED wine_prefix)
endif()
")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${windows_e2e_settings})
