# Shared build rules: warnings, sanitizers, hidden visibility with an export list per library,
# the install helpers, and the test helper.

set(ZKR_WARNINGS -Wall -Wextra -Wformat=2 -Wformat-security)
if(ZKR_WERROR)
  list(APPEND ZKR_WARNINGS -Werror)
endif()

if(ZKR_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(ZKR_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Options every target of ours takes.
function(zkr_target_defaults target)
  target_compile_options(${target} PRIVATE ${ZKR_WARNINGS})
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# zkr_library(<target> [OUTPUT_NAME <name>] [PREFIX <prefix>] [EXPORTS <version-script>]
#             [STATIC] SOURCES ... [LIBS ...])
# A shared library exports exactly what its version script lists; without one it exports
# nothing but what carries ZKR_API and is not hidden by the linker.
function(zkr_library target)
  cmake_parse_arguments(Z "STATIC;OBJECT" "OUTPUT_NAME;PREFIX;EXPORTS" "SOURCES;LIBS;PUBLIC_LIBS;INCLUDES" ${ARGN})
  if(Z_STATIC)
    add_library(${target} STATIC ${Z_SOURCES})
  elseif(Z_OBJECT)
    add_library(${target} OBJECT ${Z_SOURCES})
  else()
    add_library(${target} SHARED ${Z_SOURCES})
  endif()
  zkr_target_defaults(${target})
  if(Z_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${Z_OUTPUT_NAME})
  endif()
  if(DEFINED Z_PREFIX)
    set_target_properties(${target} PROPERTIES PREFIX "${Z_PREFIX}")
  endif()
  if(Z_EXPORTS)
    get_filename_component(script ${Z_EXPORTS} ABSOLUTE)
    target_link_options(${target} PRIVATE "-Wl,--version-script=${script}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
  endif()
  if(NOT Z_STATIC AND NOT Z_OBJECT)
    target_link_options(${target} PRIVATE "-Wl,--no-undefined")
  endif()
  if(Z_INCLUDES)
    target_include_directories(${target} PUBLIC ${Z_INCLUDES})
  endif()
  target_link_libraries(${target} PRIVATE ${Z_LIBS} PUBLIC ${Z_PUBLIC_LIBS})
endfunction()

# Where the product installs: the library folder of the platform's multiarch layout
# (lib/<triplet>, also under prefixes other than /usr, where Debian's loader and pkg-config look
# as well) holds the public SDK library and nothing else of ours; every other library, plug-in and
# stand-in lies in a private folder below it, so nothing we ship takes the place of another
# library of the same name. The SDK library loads its plug-ins and recorder from that folder
# (kx-sdk/ beside itself, by absolute path) and links the rest through its run path; a build tree
# keeps them all in one folder instead.
set(ZKR_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR})
if(CMAKE_LIBRARY_ARCHITECTURE AND ZKR_INSTALL_LIBDIR STREQUAL "lib")
  set(ZKR_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
endif()
set(ZKR_PRIVATE_FOLDER kx-sdk)
set(ZKR_INSTALL_PRIVATEDIR ${ZKR_INSTALL_LIBDIR}/${ZKR_PRIVATE_FOLDER})
# Libraries that applications link: versioned soname (the major version), development link.
set(ZKR_PUBLIC_LIBRARIES KX_SDK64)

# zkr_install(<target>...): installs libraries, plug-ins and programs of the product. Run paths
# are relative ($ORIGIN), so the tree works wherever it is installed. The files of the public
# libraries and of everything beside them form the component "runtime", the development link
# (with the headers and package files) the component "dev".
function(zkr_install)
  file(RELATIVE_PATH bin_to_lib "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_PREFIX}/${ZKR_INSTALL_LIBDIR}")
  foreach(target ${ARGN})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
      install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
    elseif((type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY") AND target IN_LIST ZKR_PUBLIC_LIBRARIES)
      set_target_properties(${target} PROPERTIES
        VERSION ${PROJECT_VERSION}
        SOVERSION ${PROJECT_VERSION_MAJOR}
        INSTALL_RPATH "$ORIGIN/${ZKR_PRIVATE_FOLDER}")
      install(TARGETS ${target} LIBRARY DESTINATION ${ZKR_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
    elseif(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
      set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
      install(TARGETS ${target} LIBRARY DESTINATION ${ZKR_INSTALL_PRIVATEDIR} COMPONENT runtime)
    else()
      message(FATAL_ERROR "zkr_install: ${target} is a ${type}; only programs and shared libraries are installed")
    endif()
    set_property(GLOBAL APPEND PROPERTY ZKR_INSTALLED_TARGETS ${target})
  endforeach()
endfunction()

# zkr_install_headers(<header>...): headers applications include, installed together into
# include/zkr/. Each compiles alone as C11 and as C++17 and later: tests/outside checks them in
# the build, and check-install.sh the installed set with only that folder on the include path.
function(zkr_install_headers)
  install(FILES ${ARGN} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zkr COMPONENT dev)
  foreach(header ${ARGN})
    get_filename_component(header ${header} ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY ZKR_PUBLIC_HEADERS ${header})
  endforeach()
endfunction()

# zkr_check_installed(): fails the configuration when an installed target links a shared library
# of this build that is not installed, since the installed tree would then not load.
function(zkr_check_installed)
  get_property(installed GLOBAL PROPERTY ZKR_INSTALLED_TARGETS)
  set(pending ${installed})
  set(seen "")
  while(pending)
    list(POP_FRONT pending target)
    if(target IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${target})
    get_target_property(type ${target} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${target} LINK_LIBRARIES)
    endif()
    get_target_property(interface_links ${target} INTERFACE_LINK_LIBRARIES)
    foreach(link IN LISTS links interface_links)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(TARGET "${link}")
        get_target_property(imported ${link} IMPORTED)
        if(imported)
          continue()
        endif()
        get_target_property(link_type ${link} TYPE)
        if(link_type STREQUAL "SHARED_LIBRARY" AND NOT link IN_LIST installed)
          message(FATAL_ERROR "${target} links ${link}, which is not installed: add zkr_install(${link})")
        endif()
        list(APPEND pending ${link})
      endif()
    endforeach()
  endwhile()
endfunction()

# zkr_test(<name> LABELS <label>... SOURCES ... [LIBS ...] [ENV VAR=value ...] [TIMEOUT s])
# One GoogleTest program, run by CTest as one test with its labels. Each test gets its own
# settings folder so runs never see each other's documents.
function(zkr_test name)
  cmake_parse_arguments(Z "" "TIMEOUT" "LABELS;SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${Z_SOURCES})
  target_compile_options(${name} PRIVATE ${ZKR_WARNINGS})
  target_link_libraries(${name} PRIVATE ${Z_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  if(NOT Z_TIMEOUT)
    set(Z_TIMEOUT 300)
  endif()
  set(work ${CMAKE_BINARY_DIR}/testwork/${name})
  # Shared memory names are machine-wide: tie them to this build tree so that builds side by side
  # (presets, checkouts) never share a device table.
  string(MD5 tree_hash "${CMAKE_BINARY_DIR}")
  string(SUBSTRING "${tree_hash}" 0 8 tree_hash)
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  set_tests_properties(${name} PROPERTIES
    LABELS "${Z_LABELS}"
    TIMEOUT ${Z_TIMEOUT}
    ENVIRONMENT "ZKR_TEST_WORK=${work};ZKR_SETTINGS_DIR=${work}/settings;ZKR_SHM_NAME=/zkr_test_${tree_hash}_${name};SVS_SDK_BIN_64=;ZKR_EMULATED_CAMERAS=;${Z_ENV}")
endfunction()

# Links a shared library that registers itself as it loads and is otherwise not called by the
# target (the linker's --as-needed would drop it): $<LINK_LIBRARY:ZKR_KEEP,lib>.
set(CMAKE_LINK_LIBRARY_USING_ZKR_KEEP "LINKER:--push-state,--no-as-needed" "<LINK_ITEM>" "LINKER:--pop-state")
set(CMAKE_LINK_LIBRARY_USING_ZKR_KEEP_SUPPORTED TRUE)
