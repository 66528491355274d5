# Installation layout and the Debian package (cpack -G DEB).
include(GNUInstallDirs)

install(TARGETS portspace RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/doc/portspace.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# bash-completion loads completions on demand by command name, so the file
# carries the command's name and no suffix.
install(FILES ${PROJECT_SOURCE_DIR}/completion/portspace.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME portspace)
# -m for node_exporter: the writer that replaces the textfile atomically,
# and a systemd timer that runs it (not enabled by the package). The
# service names the writer and the binary by the prefix of the install
# itself (/usr in the .deb), so it is made when installing.
install(PROGRAMS ${PROJECT_SOURCE_DIR}/systemd/portspace-textfile
        DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/portspace)
install(CODE "
  set(PORTSPACE_BINARY \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/portspace\")
  set(PORTSPACE_TEXTFILE
      \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/portspace/portspace-textfile\")
  configure_file(${PROJECT_SOURCE_DIR}/systemd/portspace-textfile.service.in
                 ${PROJECT_BINARY_DIR}/portspace-textfile.service @ONLY)
")
install(FILES ${PROJECT_BINARY_DIR}/portspace-textfile.service
              ${PROJECT_SOURCE_DIR}/systemd/portspace-textfile.timer
        DESTINATION lib/systemd/system)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME portspace)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The Debian revision: the package is not native, so its changelog is
# changelog.Debian.gz.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
# Whoever builds the package for others names themselves, as Debian's own
# tools do: -DPORTSPACE_MAINTAINER="Name <address>", or DEBFULLNAME and
# DEBEMAIL in the environment of the first configure. Without either, the
# project's placeholder: it has no address of its own yet.
if(DEFINED ENV{DEBEMAIL} AND "$ENV{DEBEMAIL}" MATCHES "<")
  set(maintainer "$ENV{DEBEMAIL}")
elseif(DEFINED ENV{DEBEMAIL} AND DEFINED ENV{DEBFULLNAME})
  set(maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  set(maintainer "portspace maintainers <portspace-maintainers@example.org>")
endif()
set(PORTSPACE_MAINTAINER "${maintainer}" CACHE STRING
    "Maintainer of the Debian package and its changelog entry, as \"Name <address>\"")
set(CPACK_PACKAGE_CONTACT "${PORTSPACE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PORTSPACE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "print the IPC port name space of processes")
set(CPACK_PACKAGE_DESCRIPTION
    "portspace prints one row per port name of a running process, with the
reference counts of its send, receive, send-once, port-set and dead-name
rights, and with -w each receive right's queue status and each port set's
members. On Linux it reads real processes through /proc: pipes, sockets,
eventfds, epoll sets and the other message-carrying descriptors of a
process are its port name space. With -m it writes those numbers for
Prometheus through node_exporter's textfile collector; a systemd timer,
not enabled by the package, does that every 15 seconds.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies come from the binary's own shared libraries (libc, libstdc++,
# and libbpf where the build has the kernel pass).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The compressed manual page, the Debian changelog and the copyright file.
set(CPACK_PORTSPACE_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/cmake/debian)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/package-docs.cmake)

include(CPack)
