# Runs at install time, so the watcher's autostart entry and user unit go
# under the prefix the install was given (`cmake --install --prefix DIR`),
# not the one configured. A /usr install puts the entry in /etc, as the
# system's autostart folder is there.
#
# In: AMPORA_DIST_SOURCE_DIR, AMPORA_DIST_BINARY_DIR, AMPORA_BINDIR and
# AMPORA_USER_UNIT_DIR (both relative to the prefix).
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(sysconf "/etc")
else()
  set(sysconf "${CMAKE_INSTALL_PREFIX}/etc")
endif()
set(AMPORA_PROGRAM "${CMAKE_INSTALL_PREFIX}/${AMPORA_BINDIR}/ampora")
configure_file("${AMPORA_DIST_SOURCE_DIR}/ampora-watch.service.in"
  "${AMPORA_DIST_BINARY_DIR}/installed/ampora-watch.service" @ONLY)
file(INSTALL DESTINATION "${sysconf}/xdg/autostart" TYPE FILE
  FILES "${AMPORA_DIST_SOURCE_DIR}/ampora-watch.desktop")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${AMPORA_USER_UNIT_DIR}" TYPE FILE
  FILES "${AMPORA_DIST_BINARY_DIR}/installed/ampora-watch.service")
