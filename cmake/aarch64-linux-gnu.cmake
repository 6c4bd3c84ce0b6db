# Cross build for 64-bit ARM (aarch64-linux-gnu) with Debian's cross compiler
# (crossbuild-essential-arm64) against an arm64 Debian sysroot, as
# scripts/cross makes it:
#   cmake -S . -B build-arm64 -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DVELUNOR_SYSROOT=/path/to/sysroot
# Libraries, headers, CMake packages and pkg-config files come from the
# sysroot alone; programs (moc, rcc, uic, pkg-config, gzip) from this
# machine, Qt's among them through QT_HOST_PATH. The build's own programs
# run under qemu-aarch64 with the sysroot's loader and libraries
# (CMAKE_CROSSCOMPILING_EMULATOR: the test discovery and ctest).

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

if(NOT VELUNOR_SYSROOT)
  set(VELUNOR_SYSROOT "$ENV{VELUNOR_SYSROOT}")
endif()
if(NOT VELUNOR_SYSROOT OR NOT EXISTS "${VELUNOR_SYSROOT}/usr/lib/aarch64-linux-gnu")
  message(FATAL_ERROR "aarch64-linux-gnu.cmake: VELUNOR_SYSROOT must name an arm64 Debian "
                      "sysroot (scripts/cross arm64 makes one): '${VELUNOR_SYSROOT}'")
endif()
# try_compile projects read this file again: they get the sysroot by
# environment.
set(ENV{VELUNOR_SYSROOT} "${VELUNOR_SYSROOT}")

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_SYSROOT "${VELUNOR_SYSROOT}")

set(CMAKE_FIND_ROOT_PATH "${VELUNOR_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the sysroot's .pc files alone and puts the sysroot in
# front of the paths they give.
set(ENV{PKG_CONFIG_DIR} "")
set(ENV{PKG_CONFIG_LIBDIR}
    "${VELUNOR_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${VELUNOR_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${VELUNOR_SYSROOT}")

# Qt's build tools of this machine (amd64), of the same Qt version.
set(QT_HOST_PATH /usr CACHE PATH "Qt's host tools (moc, rcc, uic)")

# qemu-aarch64 -L takes the loader and every file the program opens from the
# sysroot first; but qemu 7.2 does not do so for access(2), by which Qt
# decides that its plugin folder is missing, so the folder is named outright.
find_program(VELUNOR_QEMU qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR
    env;QT_PLUGIN_PATH=/usr/lib/aarch64-linux-gnu/qt6/plugins;${VELUNOR_QEMU};-L;${VELUNOR_SYSROOT})
