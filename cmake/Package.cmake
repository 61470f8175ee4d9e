# What the installed tree offers beside the libraries and programs: the pkg-config file kx-sdk.pc,
# the CMake package KX_SDK (imported target KX_SDK::KX_SDK64), the udev rule for the cameras, and
# the Debian package built from the same install rules (cpack -G DEB).
include(CMakePackageConfigHelpers)

# pkg-config: every path relative to the file's own folder, so the tree works wherever it lies.
file(RELATIVE_PATH ZKR_PC_TO_PREFIX "${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig" "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/$" "" ZKR_PC_TO_PREFIX "${ZKR_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/kx-sdk.pc.in ${CMAKE_BINARY_DIR}/package-files/kx-sdk.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package-files/kx-sdk.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# CMake package, relocatable in the same way.
set(ZKR_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/KX_SDK)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/KX_SDKConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package-files/KX_SDKConfig.cmake
  INSTALL_DESTINATION ${ZKR_CMAKE_PACKAGE_DIR}
  PATH_VARS CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package-files/KX_SDKConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES
    ${CMAKE_BINARY_DIR}/package-files/KX_SDKConfig.cmake
    ${CMAKE_BINARY_DIR}/package-files/KX_SDKConfigVersion.cmake
  DESTINATION ${ZKR_CMAKE_PACKAGE_DIR})

# Access to the cameras for logged-in users (udev reads lib/udev/rules.d under the prefix /usr).
if(EXISTS ${PROJECT_SOURCE_DIR}/udev/70-zkr-cameras.rules)
  install(FILES ${PROJECT_SOURCE_DIR}/udev/70-zkr-cameras.rules DESTINATION lib/udev/rules.d)
endif()

zkr_check_installed()

# The Debian package: the install rules above under /usr, with the shared-library dependencies
# that dpkg-shlibdeps reads off the binaries.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zkr-camera-sdk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ZKR camera SDK: libraries, plug-ins, headers and demo program")
set(CPACK_PACKAGE_DESCRIPTION "Finds, opens and streams USB3 and DRN cameras, saves and records their frames; runs against emulated cameras (ZKR_EMULATED_CAMERAS) without hardware.")
set(CPACK_PACKAGE_CONTACT "ZKR camera SDK maintainers <sdk@zkr.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
