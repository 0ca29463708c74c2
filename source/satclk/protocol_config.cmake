# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 the satclk developers
# satclk_config: reading the instance configuration that initialise receives.
add_library(satclk_config STATIC ${CMAKE_CURRENT_LIST_DIR}/protocol_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/config_diagnostics.cpp)
target_include_directories(satclk_config PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(satclk_config PUBLIC kyerr kyjson PRIVATE Boost::headers)

satclk_add_gtest(protocol_config_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/protocol_config_test.cpp
  LIBS satclk_config syslog_capture Boost::headers)
