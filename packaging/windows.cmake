# The Windows release: cpack --preset windows (cpack -G ZIP in the build folder) writes
# klz-tools-<version>-win64.zip, a folder of the same name holding the programs, README.txt, the
# license and the manual pages as text; and a test that makes it, unpacks it, checks its texts
# and runs the unpacked programs on the examples.
set(CPACK_GENERATOR ZIP)
set(zip_name ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_FILE_NAME ${zip_name})

# What the zip holds, as paths inside its folder. The programs install themselves into
# CMAKE_INSTALL_BINDIR, which the "windows" preset makes the top of the folder.
set(zip_files "")
set(zip_targets klw2klz klv2klz kdzindex)
set(bindir "")
if(NOT CMAKE_INSTALL_BINDIR STREQUAL ".")
  set(bindir "${CMAKE_INSTALL_BINDIR}/")
endif()
foreach(program ${zip_targets})
  list(APPEND zip_files ${bindir}${program}.exe)
endforeach()
# Every text file with CR LF line ends, and named .txt, so that double-clicking it opens a text
# editor: README.txt is the README written for Windows users (README-windows.txt), LICENSE.txt
# the license.
set(texts "")
set(text_sources packaging/README-windows.txt:README)
if(EXISTS ${PROJECT_SOURCE_DIR}/LICENSE)
  list(APPEND text_sources LICENSE:LICENSE)
else()
  message(STATUS "There is no LICENSE yet: the zip holds none")
endif()
foreach(pair ${text_sources})
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 source)
  list(GET pair 1 name)
  set(text ${CMAKE_CURRENT_BINARY_DIR}/zip/${name}.txt)
  add_custom_command(
    OUTPUT ${text}
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR}/${source} -DTEXT=${text}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/text-file.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/${source} ${CMAKE_CURRENT_SOURCE_DIR}/text-file.cmake
    COMMENT "Writing ${name}.txt with CR LF line ends")
  install(FILES ${text} DESTINATION .)
  list(APPEND texts ${text})
  list(APPEND zip_files ${name}.txt)
endforeach()

# The manual pages of the Windows programs (the pages' Windows text), rendered by groff as
# ASCII text without hyphenation, with CR LF line ends, into manual/.
find_program(KLZ_GROFF groff)
if(KLZ_GROFF)
  set(pages "")
  foreach(page ${KLZ_MAN_PAGES})
    get_filename_component(name ${page} NAME_WE)
    set(text ${CMAKE_CURRENT_BINARY_DIR}/manual/${name}.txt)
    add_custom_command(
      OUTPUT ${text}
      COMMAND ${CMAKE_COMMAND} -DGROFF=${KLZ_GROFF} -DPAGE=${PROJECT_SOURCE_DIR}/man/${page}
              -DTEXT=${text} -P ${CMAKE_CURRENT_SOURCE_DIR}/render-page.cmake
      DEPENDS ${PROJECT_SOURCE_DIR}/man/${page} ${CMAKE_CURRENT_SOURCE_DIR}/render-page.cmake
      COMMENT "Rendering the manual page ${page} as text")
    list(APPEND pages ${text})
    list(APPEND zip_files manual/${name}.txt)
  endforeach()
  install(FILES ${pages} DESTINATION manual)
  list(APPEND texts ${pages})
else()
  message(STATUS "groff is missing: the zip holds no manual pages (package groff-base)")
endif()
add_custom_target(zip_texts ALL DEPENDS ${texts})
list(APPEND zip_targets zip_texts)

include(CPack)

# The zip is made from the built programs and pages: the setup builds them, should a test run
# start before the build.
if(KLZ_TESTS AND CMAKE_CROSSCOMPILING_EMULATOR)
  add_test(NAME package.zip_contents_built
           COMMAND ${CMAKE_COMMAND} --build ${PROJECT_BINARY_DIR} --target ${zip_targets})
  set_tests_properties(package.zip_contents_built PROPERTIES FIXTURES_SETUP klz_zip_contents)
  list(JOIN zip_files ":" zip_listing)
  add_test(NAME package.zip
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/check-zip ${CMAKE_CPACK_COMMAND}
                   ${PROJECT_BINARY_DIR}/CPackConfig.cmake ${zip_name}
                   ${zip_listing} ${CMAKE_OBJDUMP} ${PROJECT_SOURCE_DIR}
                   ${CMAKE_CROSSCOMPILING_EMULATOR})
  set_tests_properties(package.zip PROPERTIES FIXTURES_REQUIRED klz_zip_contents
                                              SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()
