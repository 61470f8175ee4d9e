# Shared build rules: warnings, sanitizers, hidden visibility with an export list per library,
# and the test helper.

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
