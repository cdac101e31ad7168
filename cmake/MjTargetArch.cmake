# The target's Debian architecture (MJ_DEB_ARCH) and multiarch triplet
# (MJ_MULTIARCH), for the packages' architecture and library directory.
# The triplet is the one the compiler links against, so a cross or -m32
# build gets its target's values, not the build machine's.

set(MJ_MULTIARCH "${CMAKE_LIBRARY_ARCHITECTURE}")
if(NOT MJ_MULTIARCH)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(MJ_MULTIARCH aarch64-linux-gnu)
  elseif(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(MJ_MULTIARCH i386-linux-gnu)
  else()
    set(MJ_MULTIARCH x86_64-linux-gnu)
  endif()
endif()

if(MJ_MULTIARCH STREQUAL "x86_64-linux-gnu")
  set(MJ_DEB_ARCH amd64)
elseif(MJ_MULTIARCH STREQUAL "i386-linux-gnu")
  set(MJ_DEB_ARCH i386)
elseif(MJ_MULTIARCH STREQUAL "aarch64-linux-gnu")
  set(MJ_DEB_ARCH arm64)
else()
  find_program(MJ_DPKG_ARCHITECTURE dpkg-architecture)
  if(MJ_DPKG_ARCHITECTURE)
    execute_process(COMMAND "${MJ_DPKG_ARCHITECTURE}" -t "${MJ_MULTIARCH}" -qDEB_HOST_ARCH
                    OUTPUT_VARIABLE MJ_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
endif()
