# Cross build for the board: ARM926EJ-S (ARMv5TE), Debian armel.
#
#   cmake -S . -B build-armel --toolchain cmake/armel.cmake
#
# Needs Debian's crossbuild-essential-armel (the compilers and the armel C
# and C++ libraries under /usr/arm-linux-gnueabi) and, for ctest, qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
# The board's core, not the compiler's default: code for a newer architecture
# would build and even run under a lax emulator, then die on the board.
set(CMAKE_C_FLAGS_INIT "-march=armv5te -mtune=arm926ej-s")
set(CMAKE_CXX_FLAGS_INIT "-march=armv5te -mtune=arm926ej-s")

set(KORVANE_ARMEL_SYSROOT /usr/arm-linux-gnueabi)
set(CMAKE_FIND_ROOT_PATH ${KORVANE_ARMEL_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# OpenSSL and libmosquitto for the board (the mail client's TLS, the MQTT
# publisher): Debian's libssl3:armel, libssl-dev:armel, libmosquitto1:armel
# and libmosquitto-dev:armel unpacked into a folder of their own, by default
# build/armel-sysroot of this source tree (KORVANE_ARMEL_SSL_ROOT, as a cache
# or environment variable, names another):
#   bash scripts/debs.sh build/armel-sysroot libssl3:armel libssl-dev:armel \
#     libmosquitto1:armel libmosquitto-dev:armel
# Without them, configure with -DKORVANE_TLS=OFF -DKORVANE_MQTT=OFF.
if(NOT KORVANE_ARMEL_SSL_ROOT)
  if(DEFINED ENV{KORVANE_ARMEL_SSL_ROOT})
    set(KORVANE_ARMEL_SSL_ROOT $ENV{KORVANE_ARMEL_SSL_ROOT})
  else()
    set(KORVANE_ARMEL_SSL_ROOT ${CMAKE_CURRENT_LIST_DIR}/../build/armel-sysroot)
  endif()
endif()
get_filename_component(KORVANE_ARMEL_SSL_ROOT ${KORVANE_ARMEL_SSL_ROOT} ABSOLUTE)
set(KORVANE_ARMEL_EMULATOR_ENV)
if(EXISTS ${KORVANE_ARMEL_SSL_ROOT}/usr/include/openssl/ssl.h)
  list(APPEND CMAKE_FIND_ROOT_PATH ${KORVANE_ARMEL_SSL_ROOT})
  # Debian's multiarch layout: libraries in lib/<triplet>, the configuration
  # headers in include/<triplet>, where the cross compiler does not look.
  set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabi)
  string(APPEND CMAKE_C_FLAGS_INIT " -isystem ${KORVANE_ARMEL_SSL_ROOT}/usr/include/arm-linux-gnueabi")
  string(APPEND CMAKE_CXX_FLAGS_INIT " -isystem ${KORVANE_ARMEL_SSL_ROOT}/usr/include/arm-linux-gnueabi")
  # Linking a program against the shared library: the linker follows the
  # library's own libssl3 dependency and must find it there too.
  string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,-rpath-link,${KORVANE_ARMEL_SSL_ROOT}/usr/lib/arm-linux-gnueabi")
  # A program linking the static library names libmosquitto as -lmosquitto.
  string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -L${KORVANE_ARMEL_SSL_ROOT}/usr/lib/arm-linux-gnueabi")
  string(APPEND CMAKE_SHARED_LINKER_FLAGS_INIT " -Wl,-rpath-link,${KORVANE_ARMEL_SSL_ROOT}/usr/lib/arm-linux-gnueabi")
  # Programs started under the emulator find libssl3 there.
  set(KORVANE_ARMEL_EMULATOR_ENV -E LD_LIBRARY_PATH=${KORVANE_ARMEL_SSL_ROOT}/usr/lib/arm-linux-gnueabi)
endif()

# ctest runs the built programs through qemu-user. -cpu arm926: the default
# CPU model accepts ARMv7 instructions that the board would trap on.
# -L: the armel loader and libraries for dynamically linked programs.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -cpu arm926 -L ${KORVANE_ARMEL_SYSROOT} ${KORVANE_ARMEL_EMULATOR_ENV})
