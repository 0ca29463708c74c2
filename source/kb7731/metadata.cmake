# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 the satclk developers
# kb7731_metadata: status metadata rules and document.
add_library(kb7731_metadata STATIC ${CMAKE_CURRENT_LIST_DIR}/metadata.cpp
  ${CMAKE_CURRENT_LIST_DIR}/integrity_metadata.cpp)
target_include_directories(kb7731_metadata PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kb7731_metadata PUBLIC kb7731_wire kb7731_position_store kyjson)

satclk_add_gtest(metadata_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/metadata_test.cpp
  LIBS kb7731_metadata syslog_capture)
