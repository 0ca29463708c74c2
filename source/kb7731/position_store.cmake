# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 the satclk developers
# kb7731_position_store: the stored surveyed position.
add_library(kb7731_position_store STATIC ${CMAKE_CURRENT_LIST_DIR}/position_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/earth_surface.cpp)
target_include_directories(kb7731_position_store PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kb7731_position_store PUBLIC kyjson PRIVATE kypaths Boost::headers)

satclk_add_gtest(position_store_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/position_store_test.cpp
  LIBS kb7731_position_store kypaths syslog_capture Boost::headers)
# The public operations find the file through the directory table, which the
# relocation stand-in moves into a test directory (in a child process: the
# table is built once per process).
target_compile_definitions(position_store_test PRIVATE
  KYRELOCATIONS_DIR="$<TARGET_FILE_DIR:kyrelocations>")
add_dependencies(position_store_test kyrelocations)
