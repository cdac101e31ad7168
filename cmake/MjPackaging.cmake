# Installation (library, header, CMake package, pkg-config file) and the
# Debian packages built from it with `cpack -G DEB`.

include(CMakePackageConfigHelpers)

set(MJ_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/mouse_jiggler")

install(TARGETS mouse_jiggler EXPORT mouse_jiggler-targets
        LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
                COMPONENT runtime
                NAMELINK_COMPONENT development)
install(FILES "${PROJECT_SOURCE_DIR}/include/mouse_jiggler.h"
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

# The .pc file finds the prefix from its own place, so an installed tree can
# be moved anywhere.
file(RELATIVE_PATH MJ_PC_PREFIX_FROM_PCDIR
     "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" MJ_PC_PREFIX_FROM_PCDIR "${MJ_PC_PREFIX_FROM_PCDIR}")
configure_file("${PROJECT_SOURCE_DIR}/cmake/mouse_jiggler.pc.in"
               "${PROJECT_BINARY_DIR}/mouse_jiggler.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/mouse_jiggler.pc"
        DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig" COMPONENT development)

# For tests that compare an installed copy's version with the build's.
file(WRITE "${PROJECT_BINARY_DIR}/mj_project_version" "${PROJECT_VERSION}")

if(NOT MJ_PACKAGE)
  return()
endif()

# Debian packages: libmouse-jiggler1 (the shared library) and
# libmouse-jiggler-dev (header, unversioned link, CMake package, .pc file).
set(CPACK_PACKAGE_NAME "libmouse-jiggler")
set(CPACK_PACKAGE_VENDOR "mouse_jiggler developers")
set(CPACK_PACKAGE_CONTACT "mouse_jiggler developers <dev@mouse-jiggler.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "engine of a pointer-nudging tool with a small C interface")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME "libmouse-jiggler${PROJECT_VERSION_MAJOR}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME "libmouse-jiggler-dev")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "libmouse-jiggler${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS OFF)
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
include(CPack)
