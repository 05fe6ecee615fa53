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

# ctest runs the built programs through qemu-user. -cpu arm926: the default
# CPU model accepts ARMv7 instructions that the board would trap on.
# -L: the armel loader and libraries for dynamically linked programs.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -cpu arm926 -L ${KORVANE_ARMEL_SYSROOT})
