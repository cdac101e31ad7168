# Installation (library, header, CMake package, pkg-config file) and the
# Debian packages built from it by cpack (`cmake --workflow --preset deb`).

include(CMakePackageConfigHelpers)

# Directories made by the install rules, and so the packages' directories,
# do not follow the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(MJ_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/mouse_jiggler")

install(TARGETS mouse_jiggler EXPORT mouse_jiggler-targets
        LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
                COMPONENT runtime
                NAMELINK_COMPONENT development)
# A stripping install (`--strip`, and the packages) also drops the sections
# the Debian tools strip from shared libraries: the toolchain's .comment
# and .note.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                            --strip-unneeded
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:mouse_jiggler>\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()" COMPONENT runtime)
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

# The .pc file finds the prefix from its own place, so an installed tree can
# be moved anywhere.
file(RELATIVE_PATH MJ_PC_PREFIX_FROM_PCDIR
     "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" MJ_PC_PREFIX_FROM_PCDIR "${MJ_PC_PREFIX_FROM_PCDIR}")
configure_file("${PROJECT_SOURCE_DIR}/cmake/mouse_jiggler.pc.in"
               "${PROJECT_BINARY_DIR}/mouse_jiggler.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/mouse_jiggler.pc"
        DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig" COMPONENT development)

if(NOT MJ_PACKAGE)
  return()
endif()

# Debian packages: libmouse-jiggler1 (the shared library) and
# libmouse-jiggler-dev (header, unversioned link, CMake package, .pc file),
# built by `cmake --workflow --preset deb`. That preset configures for the
# /usr prefix, for which GNUInstallDirs puts the library, the CMake package
# and the .pc file in the multiarch directory lib/<triplet>; any other
# prefix keeps lib/, and cpack then refuses to build the packages.
set(MJ_DEB_RUNTIME_PACKAGE "libmouse-jiggler${PROJECT_VERSION_MAJOR}")
set(MJ_DEB_DEV_PACKAGE "libmouse-jiggler-dev")
set(MJ_DEB_DIR "${PROJECT_BINARY_DIR}/deb-files")

# Files that only the packages carry: a plain `cmake --install` leaves them
# out (EXCLUDE_FROM_ALL), cpack installs them with their component. The
# packaging lives with the sources and the package version is the project's,
# so the packages are native and their changelog is changelog.gz, compressed
# as Debian wants it: gzip -9, no name or time stamp.
set(MJ_DEB_SOURCE_DIR "${PROJECT_SOURCE_DIR}/cmake/deb")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${MJ_DEB_SOURCE_DIR}/changelog" "${MJ_DEB_SOURCE_DIR}/symbols.in")
file(MAKE_DIRECTORY "${MJ_DEB_DIR}")
execute_process(COMMAND gzip -9n --stdout "${MJ_DEB_SOURCE_DIR}/changelog"
                OUTPUT_FILE "${MJ_DEB_DIR}/changelog.gz" COMMAND_ERROR_IS_FATAL ANY)
configure_file("${MJ_DEB_SOURCE_DIR}/symbols.in" "${MJ_DEB_DIR}/symbols" @ONLY)
foreach(_mj_comp IN ITEMS runtime development)
  if(_mj_comp STREQUAL "runtime")
    set(_mj_docdir "${CMAKE_INSTALL_DATAROOTDIR}/doc/${MJ_DEB_RUNTIME_PACKAGE}")
  else()
    set(_mj_docdir "${CMAKE_INSTALL_DATAROOTDIR}/doc/${MJ_DEB_DEV_PACKAGE}")
    install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION "${_mj_docdir}"
            COMPONENT ${_mj_comp} EXCLUDE_FROM_ALL)
  endif()
  install(FILES "${MJ_DEB_SOURCE_DIR}/copyright" "${MJ_DEB_DIR}/changelog.gz"
          DESTINATION "${_mj_docdir}" COMPONENT ${_mj_comp} EXCLUDE_FROM_ALL)
endforeach()

set(CPACK_PACKAGE_NAME "libmouse-jiggler")
set(CPACK_PACKAGE_VENDOR "The libmouse_jiggler authors")
set(CPACK_PACKAGE_CONTACT "The libmouse_jiggler authors <dev@mouse-jiggler.invalid>")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_PROJECT_CONFIG_FILE "${MJ_DEB_SOURCE_DIR}/MjDebCheck.cmake")
set(CPACK_POST_BUILD_SCRIPTS "${MJ_DEB_SOURCE_DIR}/MjDebFinish.cmake")
set(CPACK_MJ_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
set(CPACK_MJ_MULTIARCH_LIBDIR "lib/${MJ_MULTIARCH}")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${MJ_DEB_ARCH}")
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The description after each package's summary line; a "." line separates
# paragraphs.
set(_mj_deb_about [[
libmouse_jiggler keeps a computer from counting its user as idle by
nudging the pointer at a fixed interval from a background thread, or once
on request. A host drives it through seven C functions: the options go in
as a short JSON text, the state comes out as a one-line JSON status
document, and each failure is explained by a message text.
.
On Linux the library injects no input: nudges succeed only as dry runs,
which are scheduled, counted and reported but move nothing.]])
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME "${MJ_DEB_RUNTIME_PACKAGE}")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "pointer-nudging engine with a small C interface - shared library
${_mj_deb_about}
.
This package contains the shared library.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
# The symbols file records the version each function first appeared in, so
# that programs built against the library depend on the oldest that fits;
# dpkg-shlibdeps prefers it to the shlibs file, which policy still asks for.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    "${MJ_DEB_DIR}/symbols" "${MJ_DEB_SOURCE_DIR}/triggers")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME "${MJ_DEB_DEV_PACKAGE}")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "pointer-nudging engine with a small C interface - development files
${_mj_deb_about}
.
This package contains the header, the unversioned link, the CMake package,
the pkg-config file and the README.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "${MJ_DEB_RUNTIME_PACKAGE} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS OFF)
include(CPack)
