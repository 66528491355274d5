# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) on the staged tree, before it is
# packed: what Debian's policy asks of a binary package and a plain
# "cmake --install" does not need. The manual page compressed with gzip -9n
# (no name or time stamp, so the package is reproducible), the Debian
# changelog and the copyright file in /usr/share/doc/portspace.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${root}/share/doc/${CPACK_PACKAGE_NAME}")
file(MAKE_DIRECTORY "${doc}")
configure_file("${CPACK_PORTSPACE_DEBIAN_DIR}/changelog.in" "${doc}/changelog.Debian" @ONLY)
file(COPY_FILE "${CPACK_PORTSPACE_DEBIAN_DIR}/copyright" "${doc}/copyright")
foreach(file "${root}/share/man/man1/portspace.1" "${doc}/changelog.Debian")
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE err)
  if(NOT err EQUAL 0)
    message(FATAL_ERROR "gzip -9n ${file} failed: ${err}")
  endif()
endforeach()
file(CHMOD "${doc}/copyright" "${doc}/changelog.Debian.gz" "${root}/share/man/man1/portspace.1.gz"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
