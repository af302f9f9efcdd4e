# The cross toolchain has none of the tool's libraries, but three of them are header-only
# and the host machine has their headers. Stage just those folders, so the cross compiler
# never sees the host's C library headers.
set(_staged ${CMAKE_BINARY_DIR}/staged-include)
file(MAKE_DIRECTORY ${_staged})
foreach(dir fmt nlohmann CLI)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing: run tools/install-deps.sh")
  endif()
  file(CREATE_LINK /usr/include/${dir} ${_staged}/${dir} SYMBOLIC)
endforeach()

add_library(quivara_fmt INTERFACE)
target_include_directories(quivara_fmt SYSTEM INTERFACE ${_staged})
target_compile_definitions(quivara_fmt INTERFACE FMT_HEADER_ONLY)
add_library(fmt::fmt ALIAS quivara_fmt)

add_library(quivara_json INTERFACE)
target_include_directories(quivara_json SYSTEM INTERFACE ${_staged})
add_library(nlohmann_json::nlohmann_json ALIAS quivara_json)

add_library(quivara_cli11 INTERFACE)
target_include_directories(quivara_cli11 SYSTEM INTERFACE ${_staged})
add_library(CLI11::CLI11 ALIAS quivara_cli11)

# GoogleTest from Debian's sources, built with the cross compiler.
if(QUIVARA_BUILD_TESTS AND EXISTS /usr/src/googletest/CMakeLists.txt)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)  # defines GTest::gtest_main
endif()
