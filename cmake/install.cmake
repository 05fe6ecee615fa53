# What `cmake --install` puts in place for programs built elsewhere: both
# libraries of both platforms, the headers, the tool and its manual page, a
# CMake package (find_package(korvane): korvane::korvane, korvane::virtual and
# their _static twins) and pkg-config files (korvane, korvane_virtual).
include(CMakePackageConfigHelpers)

set(KORVANE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/korvane)
set(KORVANE_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS korvane korvane_static korvane_virtual korvane_virtual_static
  EXPORT korvaneTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The installed tool finds the installed library wherever the tree was put.
file(RELATIVE_PATH KORVANE_BIN_TO_LIB /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
set_target_properties(ziri204 PROPERTIES INSTALL_RPATH "$ORIGIN/${KORVANE_BIN_TO_LIB}")
set_target_properties(korvane_tool PROPERTIES INSTALL_RPATH "$ORIGIN/${KORVANE_BIN_TO_LIB}")
install(TARGETS ziri204 korvane_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET ziri204_static)
  install(TARGETS ziri204_static RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET korvane_tool_static)
  install(TARGETS korvane_tool_static RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES include/korvane.h include/korvane_virtual.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES man/ziri204.1 man/korvane.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(EXPORT korvaneTargets NAMESPACE korvane:: DESTINATION ${KORVANE_CMAKE_DIR})
configure_package_config_file(cmake/korvaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/korvaneConfig.cmake INSTALL_DESTINATION ${KORVANE_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/korvaneConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/korvaneConfig.cmake ${PROJECT_BINARY_DIR}/korvaneConfigVersion.cmake
  DESTINATION ${KORVANE_CMAKE_DIR})

# The .pc files find the prefix from their own place, so an installed tree
# still works after it was moved or installed with --prefix.
file(RELATIVE_PATH KORVANE_PC_PREFIX /prefix/${KORVANE_PKGCONFIG_DIR} /prefix)
string(REGEX REPLACE "/$" "" KORVANE_PC_PREFIX "${KORVANE_PC_PREFIX}")
foreach(pc korvane korvane_virtual)
  set(KORVANE_PC_NAME ${pc})
  if(pc STREQUAL "korvane")
    set(KORVANE_PC_DESCRIPTION "Hardware access for the LPC313x ARM board")
  else()
    set(KORVANE_PC_DESCRIPTION "korvane linked against the virtual board, for running board programs on a PC")
  endif()
  configure_file(cmake/korvane.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${KORVANE_PKGCONFIG_DIR})
endforeach()
