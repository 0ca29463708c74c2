# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 the satclk developers
# satclk_add_gtest(NAME SOURCES src... [LIBS lib...] [LABELS label...]
#                  [ENVIRONMENT VAR=value...] [TIMEOUT seconds])
# Builds one GoogleTest executable and registers every test case with CTest,
# so that ctest -j runs them in parallel.
function(satclk_add_gtest name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main GTest::gmock Threads::Threads)
  if(NOT SATCLK_TESTS)
    return()
  endif()
  # Lets a dlopened plug-in bind to symbols the test executable defines.
  set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
  target_compile_definitions(${name} PRIVATE
    SATCLK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    SATCLK_BINARY_DIR="${PROJECT_BINARY_DIR}"
    SATCLK_CAPTURES_DIR_DEFAULT="${SATCLK_CAPTURES_DIR}")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  # gtest_discover_tests spreads a list-valued property over several
  # arguments, so list-valued properties are set by a script of our own that
  # runs after the discovered tests are added (it sees them in <name>_TESTS).
  if(ARG_LABELS OR ARG_ENVIRONMENT)
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
    set(body "foreach(t IN LISTS ${name}_TESTS)\n")
    if(ARG_LABELS)
      string(APPEND body "  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${ARG_LABELS}\")\n")
    endif()
    if(ARG_ENVIRONMENT)
      string(APPEND body "  set_tests_properties(\"\${t}\" PROPERTIES ENVIRONMENT \"${ARG_ENVIRONMENT}\")\n")
    endif()
    string(APPEND body "endforeach()\n")
    file(GENERATE OUTPUT ${script} CONTENT "${body}")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
  endif()
endfunction()

# A stripping install (cpack) strips as Debian does, through a wrapper around
# the system's strip. Set before the folders are added: each target's install
# rule takes the strip command of the folder that defines the target.
if(CMAKE_STRIP)
  set(SATCLK_SYSTEM_STRIP "${CMAKE_STRIP}")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/strip.sh.in ${PROJECT_BINARY_DIR}/install-files/strip.sh @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_STRIP "${PROJECT_BINARY_DIR}/install-files/strip.sh")
endif()

# The multiarch library directory (lib/<triplet> on Debian), relative to the
# prefix: where the product's time references and the tools' libraries live.
include(GNUInstallDirs)
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(SATCLK_MULTIARCH_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}")
else()
  set(SATCLK_MULTIARCH_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
endif()

# A package build (SATCLK_TESTS OFF) builds by default only the targets that
# the install rules take, listed in SATCLK_PACKAGED_TARGETS, and whatever
# they are made from: every other target of every folder (test programs, test
# plug-ins, probes) stays declared but is left out of "all".
function(satclk_build_only_packaged_targets)
  set(folders ${PROJECT_SOURCE_DIR})
  while(folders)
    list(POP_FRONT folders folder)
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT target IN_LIST SATCLK_PACKAGED_TARGETS)
        set_property(TARGET ${target} PROPERTY EXCLUDE_FROM_ALL TRUE)
      endif()
    endforeach()
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
  endwhile()
endfunction()
