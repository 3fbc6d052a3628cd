# GoogleTest from the distribution: the installed library for native builds,
# or built here from the sources Debian's googletest package ships (a cross
# build needs it for the target, and the installed one is for the host).

set(GTEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "GoogleTest sources to build when no usable installed copy is found")
option(TEMPSERIAL_GTEST_FROM_SOURCE "Build GoogleTest from GTEST_SOURCE_DIR even where it is installed" ${CMAKE_CROSSCOMPILING})

if(NOT TEMPSERIAL_GTEST_FROM_SOURCE)
  find_package(GTest CONFIG QUIET)
endif()

if(TARGET GTest::gtest_main)
  message(STATUS "tempserial: GoogleTest: installed (${GTest_DIR})")
elseif(EXISTS "${GTEST_SOURCE_DIR}/CMakeLists.txt")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory("${GTEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
  add_library(GTest::gtest ALIAS gtest)
  add_library(GTest::gtest_main ALIAS gtest_main)
  message(STATUS "tempserial: GoogleTest: built from ${GTEST_SOURCE_DIR}")
else()
  message(FATAL_ERROR "GoogleTest not found: install Debian's googletest (or libgtest-dev), "
                      "or configure with -DBUILD_TESTING=OFF")
endif()
include(GoogleTest)
