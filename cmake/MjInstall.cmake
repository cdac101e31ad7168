# Installation: the library, its header, the CMake package and the
# pkg-config file. The Debian packages are built from these rules by
# debian/rules. A subproject without MJ_INSTALL installs the shared
# library's runtime files alone: its host's installed program needs them,
# and the host builds against the library in its own tree.

# Directories made by the install rules do not follow the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(NOT MJ_INSTALL)
  install(TARGETS mouse_jiggler
          LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT runtime NAMELINK_SKIP)
  return()
endif()

include(CMakePackageConfigHelpers)

set(MJ_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/mouse_jiggler")

install(TARGETS mouse_jiggler EXPORT mouse_jiggler-targets
        LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
                COMPONENT runtime
                NAMELINK_COMPONENT development
        ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT development)
install(FILES "${PROJECT_SOURCE_DIR}/include/mouse_jiggler.h"
              "${MJ_GENERATED_INCLUDE_DIR}/mouse_jiggler_version.h"
        DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}" COMPONENT development)
install(EXPORT mouse_jiggler-targets NAMESPACE mouse_jiggler::
        DESTINATION "${MJ_CMAKE_DIR}" COMPONENT development)

configure_package_config_file(
  "${PROJECT_SOURCE_DIR}/cmake/mouse_jigglerConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/mouse_jigglerConfig.cmake"
  INSTALL_DESTINATION "${MJ_CMAKE_DIR}")
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/mouse_jigglerConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/mouse_jigglerConfig.cmake"
              "${PROJECT_BINARY_DIR}/mouse_jigglerConfigVersion.cmake"
        DESTINATION "${MJ_CMAKE_DIR}" COMPONENT development)

# The .pc file names its directories relative to ${prefix}, so that
# `pkg-config --define-variable=prefix=...` finds a moved tree; an absolute
# CMAKE_INSTALL_LIBDIR or CMAKE_INSTALL_INCLUDEDIR stays as it is. It is
# written when installing, so that the prefix is the one installed to, that
# of `cmake --install --prefix` too.
foreach(dir LIBDIR INCLUDEDIR)
  set(MJ_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  if(NOT IS_ABSOLUTE "${MJ_PC_${dir}}")
    set(MJ_PC_${dir} "\${prefix}/${MJ_PC_${dir}}")
  endif()
endforeach()
install(CODE "set(mj_pc_in \"${PROJECT_SOURCE_DIR}/cmake/mouse_jiggler.pc.in\")
  set(mj_pc_out \"${PROJECT_BINARY_DIR}/pkgconfig/mouse_jiggler.pc\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  set(MJ_PC_LIBDIR [[${MJ_PC_LIBDIR}]])
  set(MJ_PC_INCLUDEDIR [[${MJ_PC_INCLUDEDIR}]])
  configure_file(\"\${mj_pc_in}\" \"\${mj_pc_out}\" @ONLY)" COMPONENT development)
install(FILES "${PROJECT_BINARY_DIR}/pkgconfig/mouse_jiggler.pc"
        DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig" COMPONENT development)
