# What `cmake --install` puts in place for programs built elsewhere: both
# libraries of both platforms, the headers, the tool and its manual page, a
# CMake package (find_package(korvane): korvane::korvane, korvane::virtual and
# their _static twins) and pkg-config files (korvane, korvane_virtual).
include(CMakePackageConfigHelpers)

set(KORVANE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/korvane)
set(KORVANE_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

#
# Every file belongs to a component, one per Debian package (packaging/):
# runtime (the shared libraries), dev (headers, static libraries, the CMake
# package with the board's toolchain file, pkg-config files) and tools.
install(TARGETS korvane korvane_static korvane_virtual korvane_virtual_static
  EXPORT korvaneTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
# The installed tool finds the installed library wherever the tree was put;
# under /usr the system's search path does (and Debian forbids an rpath).
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  file(RELATIVE_PATH KORVANE_BIN_TO_LIB /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
  set_target_properties(ziri204 korvane_tool PROPERTIES INSTALL_RPATH "$ORIGIN/${KORVANE_BIN_TO_LIB}")
endif()
install(TARGETS ziri204 korvane_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
# korvane serve's systemd unit. Debian keeps units in /lib/systemd/system;
# another prefix gets them under its own lib/.
# The tool's path is the prefix's the tree is installed to, which is known
# when it is installed (cmake --install --prefix), not when configured.
install(CODE "set(KORVANE_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/packaging/korvane-serve.service.in\"
    \"${PROJECT_BINARY_DIR}/korvane-serve.service\" @ONLY)" COMPONENT tools)
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(KORVANE_UNIT_DIR /lib/systemd/system)
else()
  set(KORVANE_UNIT_DIR lib/systemd/system)
endif()
install(FILES ${PROJECT_BINARY_DIR}/korvane-serve.service DESTINATION ${KORVANE_UNIT_DIR} COMPONENT tools)
# The static tools are for images too old for the packages' libraries: they
# are installed, not packaged.
foreach(tool ziri204_static korvane_tool_static)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT static_tool)
  endif()
endforeach()
install(FILES include/korvane.h include/korvane_virtual.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
# The family headers korvane.h includes (korvane/limits.h, ...).
install(DIRECTORY include/korvane DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev
  FILES_MATCHING PATTERN "*.h")
# Manual pages are installed compressed, as man-db and Debian expect them.
foreach(page ziri204 korvane)
  set(KORVANE_MAN_PAGE ${PROJECT_BINARY_DIR}/${page}.1.gz)
  add_custom_command(OUTPUT ${KORVANE_MAN_PAGE}
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/man/${page}.1 > ${KORVANE_MAN_PAGE}
    DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}.1 VERBATIM)
  add_custom_target(${page}_man ALL DEPENDS ${KORVANE_MAN_PAGE})
  install(FILES ${KORVANE_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
endforeach()
add_dependencies(ziri204 ziri204_man)
add_dependencies(korvane_tool korvane_man)

install(EXPORT korvaneTargets NAMESPACE korvane:: DESTINATION ${KORVANE_CMAKE_DIR} COMPONENT dev)
# Cross builds of other projects for the board start from this file:
#   cmake --toolchain <libdir>/cmake/korvane/armel.cmake
install(FILES cmake/armel.cmake DESTINATION ${KORVANE_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(cmake/korvaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/korvaneConfig.cmake INSTALL_DESTINATION ${KORVANE_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/korvaneConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/korvaneConfig.cmake ${PROJECT_BINARY_DIR}/korvaneConfigVersion.cmake
  DESTINATION ${KORVANE_CMAKE_DIR} COMPONENT dev)

# The .pc files find the prefix from their own place, so an installed tree
# still works after it was moved or installed with --prefix.
file(RELATIVE_PATH KORVANE_PC_PREFIX /prefix/${KORVANE_PKGCONFIG_DIR} /prefix)
string(REGEX REPLACE "/$" "" KORVANE_PC_PREFIX "${KORVANE_PC_PREFIX}")
# The shared library brings libssl itself; a static link (pkg-config --static) needs it named.
set(KORVANE_PC_REQUIRES "")
if(KORVANE_TLS)
  set(KORVANE_PC_REQUIRES "libssl libcrypto")
endif()
if(KORVANE_MQTT)
  string(APPEND KORVANE_PC_REQUIRES " libmosquitto")
endif()
if(KORVANE_PC_REQUIRES)
  string(STRIP "${KORVANE_PC_REQUIRES}" KORVANE_PC_REQUIRES)
  set(KORVANE_PC_REQUIRES "Requires.private: ${KORVANE_PC_REQUIRES}\n")
endif()
foreach(pc korvane korvane_virtual)
  set(KORVANE_PC_NAME ${pc})
  if(pc STREQUAL "korvane")
    set(KORVANE_PC_DESCRIPTION "Hardware access for the LPC313x ARM board")
  else()
    set(KORVANE_PC_DESCRIPTION "korvane linked against the virtual board, for running board programs on a PC")
  endif()
  configure_file(cmake/korvane.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${KORVANE_PKGCONFIG_DIR} COMPONENT dev)
endforeach()
