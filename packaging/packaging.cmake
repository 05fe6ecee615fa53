# Debian packages of an installed build (CPack's DEB generator), one per
# install component:
#   libkorvane1     runtime: libkorvane.so.1, libkorvane_virtual.so.1
#   libkorvane-dev  headers, static libraries, CMake package (with the board's
#                   toolchain file), pkg-config files
#   korvane-tools   ziri204 and korvane with their manual pages
#   python3-korvane the Python package korvane (when python/ builds it)
# Build them from a Release build configured with -DCMAKE_INSTALL_PREFIX=/usr,
# for amd64 natively and for armel with cmake/armel.cmake:
#   cmake --build <build> --target korvane_package_targets && (cd <build> && cpack)
# scripts/package.sh does both and checks the result.
#
# A new program goes into korvane-tools: install it with COMPONENT tools, add
# its target to korvane_package_targets below, and name it in the tools
# description.

set(KORVANE_DEB_MAINTAINER "the korvane developers <korvane@example.org>")
set(KORVANE_DEB_RUNTIME libkorvane${KORVANE_SOVERSION})

# The package's architecture is the target's, not the build machine's.
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "arm")
  set(KORVANE_DEB_ARCH armel)
else()
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE KORVANE_DEB_ARCH
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()

# What the packages need of the build, and nothing more (no tests, no examples).
add_custom_target(korvane_package_targets
  DEPENDS korvane korvane_static korvane_virtual korvane_virtual_static ziri204 ziri204_man
    korvane_tool korvane_man)
set(KORVANE_DEB_COMPONENTS runtime dev tools)
if(TARGET _korvane)
  add_dependencies(korvane_package_targets _korvane _korvane_virtual)
  list(APPEND KORVANE_DEB_COMPONENTS python)
endif()

# Every package carries the license as its copyright file and a changelog
# (in the packages only: a plain `cmake --install` leaves them out).
string(TIMESTAMP KORVANE_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -9nc ${PROJECT_BINARY_DIR}/packaging/changelog > ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog VERBATIM)
add_custom_target(korvane_package_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
add_dependencies(korvane_package_targets korvane_package_changelog)
foreach(component ${KORVANE_DEB_COMPONENTS})
  if(component STREQUAL "runtime")
    set(package ${KORVANE_DEB_RUNTIME})
  elseif(component STREQUAL "dev")
    set(package libkorvane-dev)
  elseif(component STREQUAL "python")
    set(package python3-korvane)
  else()
    set(package korvane-tools)
  endif()
  string(TOUPPER ${component} COMPONENT)
  set(CPACK_DEBIAN_${COMPONENT}_PACKAGE_NAME ${package})
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
    RENAME copyright COMPONENT ${component} EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvane)
set(CPACK_PACKAGE_VENDOR "the korvane developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KORVANE_DEB_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${KORVANE_DEB_COMPONENTS})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KORVANE_DEB_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${KORVANE_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://korvane.example.org/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Where dpkg-shlibdeps finds the libraries of the packages being built, and
# (cross builds) the target's C and C++ libraries with their symbols files.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR} ${KORVANE_DEB_SHLIBDEPS_DIRS})

set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# A shlibs file for the programs built against it, and ldconfig's trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/triggers)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "hardware access library for the LPC313x ARM board
korvane gives plain C++ classes for the board's interfaces (SPI, GPIO, I2C,
serial port, on-chip ADC and PWM), for its add-on modules (displays,
temperature sensor, ADC, DAC, port expander, relays, stepper controller),
for sending mail over SMTP and for writing CSV files.

This package holds the shared libraries: libkorvane for the board and
libkorvane_virtual, the same classes over a simulated board for running
board programs on a PC.")

set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${KORVANE_DEB_RUNTIME} (= ${PROJECT_VERSION})")
# The static libraries and the CMake package need OpenSSL's development files.
if(KORVANE_TLS)
  string(APPEND CPACK_DEBIAN_DEV_PACKAGE_DEPENDS ", libssl-dev")
endif()
# ... and libmosquitto's (the MQTT publisher).
if(KORVANE_MQTT)
  string(APPEND CPACK_DEBIAN_DEV_PACKAGE_DEPENDS ", libmosquitto-dev")
endif()
set(CPACK_DEBIAN_DEV_DESCRIPTION "hardware access library for the LPC313x ARM board - development files
korvane gives plain C++ classes for the board's interfaces (SPI, GPIO, I2C,
serial port, on-chip ADC and PWM) and its add-on modules.

This package holds the headers korvane.h (with its parts under korvane/)
and korvane_virtual.h, the static libraries, the CMake package
(find_package(korvane)) with the toolchain file for cross builds for the
board, and the pkg-config files.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${KORVANE_DEB_RUNTIME} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "command-line tools for the LPC313x ARM board
ziri204 initialises the 4 x 20 character display on the board's SPI bus
and writes a text to it. korvane drives every interface and module of the
board from shell scripts and cron, one subcommand per class family: GPIO,
SPI, I2C, temperature, ADCs, port expander, relays, LCD, displays,
stepper, DAC, PWM, serial port, mail, a CSV logger that can also publish
its rows to an MQTT broker, and an MQTT publisher for scripts.")

if(TARGET _korvane)
  # The modules fit one interpreter version only.
  string(REGEX REPLACE "^([0-9]+)\\.([0-9]+)$" "\\2" minor ${KORVANE_PYTHON_VERSION})
  string(REGEX REPLACE "^([0-9]+)\\.([0-9]+)$" "\\1" major ${KORVANE_PYTHON_VERSION})
  math(EXPR next "${minor} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${KORVANE_DEB_RUNTIME} (= ${PROJECT_VERSION}), python3 (>= ${KORVANE_PYTHON_VERSION}~), python3 (<< ${major}.${next})")
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION "hardware access library for the LPC313x ARM board - Python 3 package
The Python package korvane gives the library's classes to Python scripts
under the same names as in C++: the board's interfaces, its add-on modules,
the mail client and the CSV writer.

The module korvane.virtual runs the same scripts on the simulated board of
libkorvane_virtual on a PC, with its controls for tests.")
endif()

include(CPack)
