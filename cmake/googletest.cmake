# GoogleTest for a cross-build: compiled with the build's own compiler from the sources of
# Debian's package googletest, as the libraries of libgtest-dev are the host's. GoogleTest names
# its targets GTest::gtest and GTest::gtest_main, as find_package(GTest) does.
set(KLZ_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "The sources of GoogleTest")
if(NOT EXISTS ${KLZ_GOOGLETEST_SOURCE}/googletest/CMakeLists.txt)
  message(FATAL_ERROR "The sources of GoogleTest are not in ${KLZ_GOOGLETEST_SOURCE}: install "
                      "the package googletest, or set KLZ_GOOGLETEST_SOURCE")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${KLZ_GOOGLETEST_SOURCE}/googletest ${PROJECT_BINARY_DIR}/googletest
                 EXCLUDE_FROM_ALL)
# GoogleTest's own warning flags hold for it, not ours (nor -Werror), and its headers are
# system headers for our tests.
foreach(target gtest gtest_main)
  set_property(TARGET ${target} PROPERTY COMPILE_OPTIONS "")
  get_target_property(includes ${target} INTERFACE_INCLUDE_DIRECTORIES)
  set_property(TARGET ${target} PROPERTY INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${includes})
endforeach()

# The tests are listed when ctest runs them, under the emulator, not while they are built: the
# build needs no wine, and a listing does not wait behind the compilers for wine to start.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
