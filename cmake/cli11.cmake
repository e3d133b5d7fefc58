# The command-line parser, CLI11 (Debian: libcli11-dev), is header-only and
# used by src/cli.cpp alone, which also gets the version it prints.
set_property(SOURCE src/cli.cpp APPEND PROPERTY COMPILE_DEFINITIONS
             LIST_ITEM_VERSION="${PROJECT_VERSION}")
find_package(CLI11 2 CONFIG QUIET)
if(CLI11_FOUND AND NOT CMAKE_CROSSCOMPILING)
  target_link_libraries(list-item PRIVATE CLI11::CLI11)
else()
  # A cross build must not see the host's /usr/include, so only the CLI
  # folder from it is put on the include path, through a link.
  find_path(LIST_ITEM_CLI11_INCLUDE CLI/CLI.hpp NO_CMAKE_FIND_ROOT_PATH REQUIRED
            DOC "Folder holding CLI11's CLI/ headers")
  set(_cli11_dir ${CMAKE_BINARY_DIR}/cli11)
  file(MAKE_DIRECTORY ${_cli11_dir})
  file(CREATE_LINK ${LIST_ITEM_CLI11_INCLUDE}/CLI ${_cli11_dir}/CLI COPY_ON_ERROR SYMBOLIC)
  target_include_directories(list-item SYSTEM PRIVATE ${_cli11_dir})
endif()
