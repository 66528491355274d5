# Installation layout and the Debian package (cpack -G DEB).
include(GNUInstallDirs)

install(TARGETS portspace RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/doc/portspace.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# bash-completion loads completions on demand by command name, so the file
# carries the command's name and no suffix.
install(FILES ${PROJECT_SOURCE_DIR}/completion/portspace.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME portspace)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME portspace)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# No project address exists yet: replace the placeholder before publishing.
set(CPACK_PACKAGE_CONTACT "portspace maintainers <portspace-maintainers@example.org>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "print the IPC port name space of processes")
set(CPACK_PACKAGE_DESCRIPTION
    "portspace prints one row per port name of a running process, with the
reference counts of its send, receive, send-once, port-set and dead-name
rights, and with -w each receive right's queue status and each port set's
members. On Linux it reads real processes through /proc: pipes, sockets,
eventfds, epoll sets and the other message-carrying descriptors of a
process are its port name space.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies come from the binary's own shared libraries (libc, libstdc++).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

include(CPack)
