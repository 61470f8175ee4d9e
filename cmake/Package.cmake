# What the installed tree offers beside the libraries and programs: the pkg-config file kx-sdk.pc,
# the CMake package KX_SDK (imported target KX_SDK::KX_SDK64), the udev rule for the cameras, and
# the Debian packages built from the same install rules (cpack -G DEB): the runtime package
# (public library, private folder, demo, udev rule) and the -dev package (headers, the
# development link, pkg-config file and CMake package).
include(CMakePackageConfigHelpers)

# The public SDK library's file and soname, as zkr_install names them (VERSION and SOVERSION).
set(ZKR_SDK_SONAME libKX_SDK64.so.${PROJECT_VERSION_MAJOR})
set(ZKR_SDK_FILE libKX_SDK64.so.${PROJECT_VERSION})

# pkg-config: every path relative to the file's own folder, so the tree works wherever it lies.
file(RELATIVE_PATH ZKR_PC_TO_PREFIX "${CMAKE_INSTALL_PREFIX}/${ZKR_INSTALL_LIBDIR}/pkgconfig" "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/$" "" ZKR_PC_TO_PREFIX "${ZKR_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/kx-sdk.pc.in ${CMAKE_BINARY_DIR}/package-files/kx-sdk.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package-files/kx-sdk.pc DESTINATION ${ZKR_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# CMake package, relocatable in the same way.
set(ZKR_CMAKE_PACKAGE_DIR ${ZKR_INSTALL_LIBDIR}/cmake/KX_SDK)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/KX_SDKConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package-files/KX_SDKConfig.cmake
  INSTALL_DESTINATION ${ZKR_CMAKE_PACKAGE_DIR}
  PATH_VARS ZKR_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package-files/KX_SDKConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES
    ${CMAKE_BINARY_DIR}/package-files/KX_SDKConfig.cmake
    ${CMAKE_BINARY_DIR}/package-files/KX_SDKConfigVersion.cmake
  DESTINATION ${ZKR_CMAKE_PACKAGE_DIR} COMPONENT dev)

# Access to the cameras for logged-in users (udev reads lib/udev/rules.d under the prefix /usr).
if(EXISTS ${PROJECT_SOURCE_DIR}/udev/70-zkr-cameras.rules)
  install(FILES ${PROJECT_SOURCE_DIR}/udev/70-zkr-cameras.rules DESTINATION lib/udev/rules.d COMPONENT runtime)
endif()

zkr_check_installed()

# The Debian packages. Their names follow the soname, as Debian names library packages.
set(ZKR_DEB_RUNTIME libkx-sdk64-${PROJECT_VERSION_MAJOR})
set(ZKR_DEB_DEV libkx-sdk64-dev)
set(ZKR_DEB_REVISION 1)
set(ZKR_DEB_VERSION ${PROJECT_VERSION}-${ZKR_DEB_REVISION})

# zkr_gzip(<source> <output>): gzip -9n at configure time (no name or time stamp inside, so the
# file is the same on every build), as Debian ships changelogs and manual pages.
function(zkr_gzip source output)
  if(NOT EXISTS ${output} OR ${source} IS_NEWER_THAN ${output})
    execute_process(COMMAND gzip -9n INPUT_FILE ${source} OUTPUT_FILE ${output} RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      file(REMOVE ${output})
      message(FATAL_ERROR "gzip of ${source} failed: ${result}")
    endif()
  endif()
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()

# The demo program's manual page.
set(ZKR_PACKAGE_FILES ${CMAKE_BINARY_DIR}/package-files)
if(EXISTS ${PROJECT_SOURCE_DIR}/examples/zkr_demo.1 AND TARGET zkr_demo)
  zkr_gzip(${PROJECT_SOURCE_DIR}/examples/zkr_demo.1 ${ZKR_PACKAGE_FILES}/zkr_demo.1.gz)
  install(FILES ${ZKR_PACKAGE_FILES}/zkr_demo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
endif()

# Each package's copyright file and changelog, and the runtime package's lintian overrides. The
# changelog's first entry is for the version the packages get (check-install.sh holds them to it).
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/deb/changelog ZKR_DEB_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT ZKR_DEB_CHANGELOG_TOP MATCHES "^kx-sdk \\(${ZKR_DEB_VERSION}\\) ")
  message(WARNING "cmake/deb/changelog begins with \"${ZKR_DEB_CHANGELOG_TOP}\": the packages are version "
                  "${ZKR_DEB_VERSION}; add an entry for it before building them")
endif()
set(ZKR_DEB_CHANGELOG_GZ ${ZKR_PACKAGE_FILES}/changelog.Debian.gz)
zkr_gzip(${CMAKE_CURRENT_LIST_DIR}/deb/changelog ${ZKR_DEB_CHANGELOG_GZ})
foreach(component runtime dev)
  if(component STREQUAL "runtime")
    set(package ${ZKR_DEB_RUNTIME})
  else()
    set(package ${ZKR_DEB_DEV})
  endif()
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/deb/copyright ${ZKR_DEB_CHANGELOG_GZ}
    DESTINATION share/doc/${package} COMPONENT debian_${component} EXCLUDE_FROM_ALL)
endforeach()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/deb/lintian-overrides
  DESTINATION share/lintian/overrides RENAME ${ZKR_DEB_RUNTIME} COMPONENT debian_runtime EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kx-sdk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "ZKR camera SDK maintainers <sdk@zkr.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
# A package is a group: its component of the install tree and the Debian files that belong to it
# (components of their own, which cmake --install leaves out).
set(CPACK_COMPONENTS_ALL runtime debian_runtime dev debian_dev)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
foreach(component runtime dev)
  string(TOUPPER ${component} upper)
  set(CPACK_COMPONENT_${upper}_GROUP ${component})
  set(CPACK_COMPONENT_DEBIAN_${upper}_GROUP ${component})
endforeach()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE kx-sdk)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ZKR_DEB_REVISION})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The shlibs file names the public library only: the private ones carry no version in their
# sonames, and cpack passes them over.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${ZKR_DEB_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# Descriptions: the synopsis, then the lines of the long description (cpack indents them, and
# turns an empty line into the paragraph mark).
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "ZKR camera SDK: shared library, plug-ins and demo program
Finds, opens and streams the ZKR USB3 cameras and DRN cameras, saves and
records their frames and shows them live. The SDK library keeps its
plug-ins and the libraries it brings along in a folder of its own.

Without hardware it runs against emulated cameras (ZKR_EMULATED_CAMERAS),
as the demo program zkr_demo does.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/deb/triggers)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${ZKR_DEB_DEV})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${ZKR_DEB_RUNTIME} (= ${ZKR_DEB_VERSION})")
set(CPACK_DEBIAN_DEV_DESCRIPTION "ZKR camera SDK: development files
The C and C++ headers of the ZKR camera SDK, its development link, the
pkg-config module kx-sdk and the CMake package KX_SDK.")

# Earlier builds made one package of everything: its files move into these two.
foreach(component RUNTIME DEV)
  set(CPACK_DEBIAN_${component}_PACKAGE_REPLACES "zkr-camera-sdk (<< ${ZKR_DEB_VERSION})")
  set(CPACK_DEBIAN_${component}_PACKAGE_BREAKS "zkr-camera-sdk (<< ${ZKR_DEB_VERSION})")
endforeach()

# The ldconfig run after an install or removal comes from the trigger above; the maintainer
# scripts that cpack writes for the same purpose are taken out again.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb/drop-ldconfig-scripts.cmake)
include(CPack)
