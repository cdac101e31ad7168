# Read by cpack before each generator runs. The Debian packages put the
# library in the multiarch directory, which the install rules use only when
# the build was configured for the /usr prefix (the `deb` preset does that).

if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_MJ_LIBDIR STREQUAL CPACK_MJ_MULTIARCH_LIBDIR)
  message(FATAL_ERROR
    "The Debian packages need the library in ${CPACK_MJ_MULTIARCH_LIBDIR}, "
    "but this build installs it to ${CPACK_MJ_LIBDIR}. Build them from a tree "
    "configured with -DCMAKE_INSTALL_PREFIX=/usr (cmake --workflow --preset deb), "
    "or with -DCMAKE_INSTALL_LIBDIR=${CPACK_MJ_MULTIARCH_LIBDIR} where the "
    "compiler does not tell its multiarch directory.")
endif()
