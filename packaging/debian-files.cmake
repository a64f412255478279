# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the files it has installed for the Debian package,
# before it packs them: compresses the manual pages as Debian has them (gzip -9n, which stores
# neither name nor time, so one page always gives the same bytes) and adds the package's
# changelog and its machine-readable copyright file, those of the Debian source package (debian/).
# The files have their modes from the install rules; the folders get theirs here, whatever the
# umask.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(root ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
set(doc ${root}/share/doc/${CPACK_PACKAGE_NAME})
set(file_mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(folder_mode ${file_mode} OWNER_EXECUTE GROUP_EXECUTE WORLD_EXECUTE)

file(GLOB pages ${root}/${CPACK_KLZ_MANDIR}/man*/*)
list(FILTER pages EXCLUDE REGEX "\\.gz$")
foreach(page ${pages})
  execute_process(COMMAND gzip -9nf ${page} COMMAND_ERROR_IS_FATAL ANY)
endforeach()

file(MAKE_DIRECTORY ${doc})
execute_process(COMMAND gzip -9nc ${CPACK_KLZ_CHANGELOG} OUTPUT_FILE ${doc}/changelog.gz
                COMMAND_ERROR_IS_FATAL ANY)

configure_file(${CPACK_KLZ_COPYRIGHT} ${doc}/copyright COPYONLY)
file(CHMOD ${doc}/copyright ${doc}/changelog.gz PERMISSIONS ${file_mode})
file(CHMOD_RECURSE ${root} DIRECTORY_PERMISSIONS ${folder_mode})
