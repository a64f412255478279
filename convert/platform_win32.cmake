# The Windows implementation of the converters' platform interface (convert/platform.h).
add_library(convert_platform_win32 STATIC ${CMAKE_CURRENT_LIST_DIR}/platform_win32.cc)
target_include_directories(convert_platform_win32 PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(convert_platform_win32 PUBLIC convert_name_match system_support)

if(KLZ_TESTS)
  # The built programs on real files, and the platform's commit driven directly. The example
  # chart and the KLZ file of the Linux build for it are built into the test, and the programs
  # are found from the test's own folder, so that it runs under wine or on Windows itself.
  include(${PROJECT_SOURCE_DIR}/cmake/embed-files.cmake)
  klz_embed_files(convert/examples_fixtures.h CONVERT_EXAMPLES_FIXTURES_H_
                  "An example chart, and the KLZ file of the Linux build for it."
                  NAMES SALES_KLW SALES_KLZ
                  FILES ${PROJECT_SOURCE_DIR}/examples/SALES.KLW
                        ${CMAKE_CURRENT_LIST_DIR}/testdata/SALES.KLZ)
  add_executable(convert_platform_win32_test ${CMAKE_CURRENT_LIST_DIR}/platform_win32_test.cc)
  target_link_libraries(convert_platform_win32_test
                        PRIVATE convert_platform_win32 test_support GTest::gtest_main)
  foreach(program klw2klz klv2klz)
    string(SUBSTRING ${program} 0 3 program_folder)
    file(RELATIVE_PATH relative ${CMAKE_CURRENT_BINARY_DIR}
         ${PROJECT_BINARY_DIR}/${program_folder}/${program}.exe)
    string(TOUPPER ${program} name)
    target_compile_definitions(convert_platform_win32_test PRIVATE
                               ${name}_FROM_TEST="${relative}")
  endforeach()
  add_dependencies(convert_platform_win32_test klw2klz klv2klz)
  gtest_discover_tests(convert_platform_win32_test)
endif()

# A signal while a console write waits on a full pipe, which wine gives the program as Ctrl+C
# (SIGINT) or as an end that no handler sees (SIGKILL, as taskkill /F).
if(KLZ_TESTS AND CMAKE_CROSSCOMPILING_EMULATOR)
  foreach(ending ctrl_c:INT kill:KILL)
    string(REPLACE ":" ";" ending ${ending})
    list(GET ending 0 name)
    list(GET ending 1 signal)
    add_test(NAME convert.win32.${name}_while_blocked
             COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check-signal-win32 ${signal}
                     ${PROJECT_SOURCE_DIR}/examples/FAULTS.KLW ${CMAKE_CROSSCOMPILING_EMULATOR}
                     $<TARGET_FILE:klw2klz>)
    set_tests_properties(convert.win32.${name}_while_blocked PROPERTIES TIMEOUT 120)
  endforeach()
endif()

# A folder that takes no new file, which wine shows only through the Linux side.
if(KLZ_TESTS AND CMAKE_CROSSCOMPILING_EMULATOR)
  add_test(NAME convert.win32.unwritable_folder
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check-unwritable-win32
                   ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:klw2klz>)
  set_tests_properties(convert.win32.unwritable_folder PROPERTIES SKIP_RETURN_CODE 77)
endif()

# A FAT folder through FUSE, where a temporary can be neither un-hidden nor given a second name.
if(KLZ_TESTS AND CMAKE_CROSSCOMPILING_EMULATOR)
  add_test(NAME convert.win32.fat_through_fuse
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check-fat-win32
                   ${PROJECT_SOURCE_DIR}/examples/SALES.KLW ${CMAKE_CURRENT_LIST_DIR}/testdata/SALES.KLZ
                   ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:klw2klz>)
  set_tests_properties(convert.win32.fat_through_fuse PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
endif()
