# 64-bit Arm with clang and Debian's arm64 cross libraries (libc6-dev,
# libstdc++ and libgcc for arm64-cross, binutils-aarch64-linux-gnu for the
# linker). The programs run under qemu-user (qemu-aarch64.sh), which finds
# the target's loader and libraries below the same root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(MJ_TARGET_ROOT /usr/aarch64-linux-gnu)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)

# Target libraries and packages come from the target's root only; programs
# (cmake, python, the emulator) are the build machine's.
list(APPEND CMAKE_FIND_ROOT_PATH "${MJ_TARGET_ROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/qemu-aarch64.sh")

# pkg-config looks for the target's libraries alone (mj_host's X11 and
# D-Bus support), not the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
