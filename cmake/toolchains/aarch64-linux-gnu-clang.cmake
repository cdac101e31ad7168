# 64-bit Arm with clang and Debian's arm64 cross libraries (libc6-dev,
# libstdc++ and libgcc for arm64-cross, binutils-aarch64-linux-gnu for the
# linker). The programs run under qemu-user, which finds the target's loader
# and libraries below the same root.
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

# The library path keeps the target's programs on the C library that matches
# the root's loader: without it the loader also looks in the build machine's
# /lib/aarch64-linux-gnu, where an arm64 libc6 of another build may be
# installed (as it is for packaging, see .ci/run).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L "${MJ_TARGET_ROOT}"
                                  -E "LD_LIBRARY_PATH=${MJ_TARGET_ROOT}/lib")
