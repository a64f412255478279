# The POSIX implementation of the converters' platform interface (convert/platform.h), and its
# tests against real directories, files and pseudo-terminals.
add_library(
  convert_platform_posix STATIC
  ${CMAKE_CURRENT_LIST_DIR}/platform_posix.cc ${CMAKE_CURRENT_LIST_DIR}/console_posix.cc
  ${CMAKE_CURRENT_LIST_DIR}/letter_case_posix.cc
  ${CMAKE_CURRENT_LIST_DIR}/process_guard_posix.cc ${CMAKE_CURRENT_LIST_DIR}/terminal_posix.cc
  ${CMAKE_CURRENT_LIST_DIR}/waiting_output_posix.cc)
target_include_directories(convert_platform_posix PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(convert_platform_posix PUBLIC convert_name_match system_support)

if(KLZ_TESTS)
  add_executable(convert_platform_posix_test ${CMAKE_CURRENT_LIST_DIR}/platform_posix_test.cc
                                             ${CMAKE_CURRENT_LIST_DIR}/letter_case_posix_test.cc)
  target_link_libraries(convert_platform_posix_test
                        PRIVATE convert_platform_posix test_support GTest::gtest_main)
  gtest_discover_tests(convert_platform_posix_test)
endif()
