# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 the satclk developers
# satclk: libsatclk.so, the plug-in the host dlopens. Only the eight entry
# points are exported; the four kykelm_ host services stay undefined so that
# the host binds them at load time (hence no -Wl,--no-undefined).
if(NOT (TARGET kb7731 AND TARGET satclk_config))
  message(STATUS "satclk: engine or configuration reader missing; plug-in not built")
  return()
endif()
add_library(satclk SHARED ${CMAKE_CURRENT_LIST_DIR}/satclk.cpp ${CMAKE_CURRENT_LIST_DIR}/lifecycle_calls.cpp)
target_link_libraries(satclk PRIVATE satclk_config kb7731)
target_compile_definitions(satclk PRIVATE SATCLK_VERSION="${PROJECT_VERSION}")
set_target_properties(satclk PROPERTIES
  OUTPUT_NAME satclk
  LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/satclk.map)
target_link_options(satclk PRIVATE
  -Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/satclk.map
  -Wl,--exclude-libs,ALL)

# Entry-point tests: the plug-in loaded with dlopen by a host made of the
# hostservices stand-in, against the board and receiver stand-ins.
satclk_add_gtest(exports_symbols_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/exports_symbols_test.cpp)
target_compile_definitions(exports_symbols_test PRIVATE SATCLK_PLUGIN_PATH="$<TARGET_FILE:satclk>")
add_dependencies(exports_symbols_test satclk)

set(_exports_folders platform/hostservices platform/gpsboard platform/kyrelocations)
set(_exports_ok TRUE)
foreach(folder IN LISTS _exports_folders)
  if(NOT (EXISTS ${PROJECT_SOURCE_DIR}/${folder}/CMakeLists.txt AND
          (SATCLK_COMPONENTS STREQUAL "all" OR "${folder}" IN_LIST SATCLK_COMPONENTS)))
    set(_exports_ok FALSE)
  endif()
endforeach()
if(_exports_ok)
  satclk_add_gtest(exports_plugin_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/exports_plugin_test.cpp
    LIBS hostservices gpsboard_board gpsreceiver_sim kyrelocations syslog_capture testsupport_wait
    LABELS fuse
    ENVIRONMENT "LD_LIBRARY_PATH=$<TARGET_FILE_DIR:kyrelocations>")
  target_compile_definitions(exports_plugin_test PRIVATE SATCLK_PLUGIN_PATH="$<TARGET_FILE:satclk>"
    SATCLK_VERSION="${PROJECT_VERSION}"
    SATCLK_KYRELOCATIONS_PATH="$<TARGET_FILE:kyrelocations>")
  add_dependencies(exports_plugin_test satclk)
endif()
