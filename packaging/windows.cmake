# The Windows release: cpack --preset windows (cpack -G ZIP in the build folder) writes
# klz-tools-<version>-win64.zip, a folder of the same name holding the programs, README.md, the
# license and the manual pages as text; and a test that makes it, unpacks it and runs the
# unpacked programs on the examples.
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
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
list(APPEND zip_files README.md)
if(EXISTS ${PROJECT_SOURCE_DIR}/LICENSE)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
  list(APPEND zip_files LICENSE)
else()
  message(STATUS "There is no LICENSE yet: the zip holds none")
endif()

# The manual pages, rendered by groff as UTF-8 text with CR LF line ends into manual/.
find_program(KLZ_GROFF groff)
if(KLZ_GROFF)
  set(texts "")
  foreach(page ${KLZ_MAN_PAGES})
    get_filename_component(name ${page} NAME_WE)
    set(text ${CMAKE_CURRENT_BINARY_DIR}/manual/${name}.txt)
    add_custom_command(
      OUTPUT ${text}
      COMMAND ${CMAKE_COMMAND} -DGROFF=${KLZ_GROFF} -DPAGE=${PROJECT_SOURCE_DIR}/man/${page}
              -DTEXT=${text} -P ${CMAKE_CURRENT_SOURCE_DIR}/render-page.cmake
      DEPENDS ${PROJECT_SOURCE_DIR}/man/${page} ${CMAKE_CURRENT_SOURCE_DIR}/render-page.cmake
      COMMENT "Rendering the manual page ${page} as text")
    list(APPEND texts ${text})
    list(APPEND zip_files manual/${name}.txt)
  endforeach()
  add_custom_target(manual_texts ALL DEPENDS ${texts})
  list(APPEND zip_targets manual_texts)
  install(FILES ${texts} DESTINATION manual)
else()
  message(STATUS "groff is missing: the zip holds no manual pages (package groff-base)")
endif()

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
