# Run by cpack after it has built the Debian packages, for two things the
# DEB generator of this CMake cannot do itself:
# - it has no Multi-Arch field, and both packages are "Multi-Arch: same"
#   (everything they share between architectures is byte-identical);
# - it adds maintainer scripts that only run ldconfig, where the runtime
#   package's ldconfig trigger does that job.
# Each package is unpacked, mended and rebuilt with dpkg-deb.

if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

find_program(MJ_DPKG_DEB dpkg-deb REQUIRED)

set(_ldconfig_only_script
    "^#!/bin/sh\n+set -e\n+if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then\n\tldconfig\nfi\n*$")

foreach(_deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT _deb MATCHES "\\.deb$")
    continue()
  endif()
  set(_tree "${_deb}.tree")
  file(REMOVE_RECURSE "${_tree}")
  execute_process(COMMAND "${MJ_DPKG_DEB}" --raw-extract "${_deb}" "${_tree}"
                  COMMAND_ERROR_IS_FATAL ANY)

  file(READ "${_tree}/DEBIAN/control" _control)
  if(NOT _control MATCHES "(^|\n)Multi-Arch:")
    string(STRIP "${_control}" _control)
    file(WRITE "${_tree}/DEBIAN/control" "${_control}\nMulti-Arch: same\n")
  endif()

  foreach(_script postinst postrm)
    set(_path "${_tree}/DEBIAN/${_script}")
    if(EXISTS "${_path}")
      file(READ "${_path}" _text)
      if(_text MATCHES "${_ldconfig_only_script}")
        file(REMOVE "${_path}")
      endif()
    endif()
  endforeach()

  execute_process(COMMAND "${MJ_DPKG_DEB}" --root-owner-group -Zxz --build "${_tree}" "${_deb}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${_tree}")
endforeach()
