# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 the satclk developers
# kb7731_wire: UBX packet, receiver state with its frame parser, board and
# serial-port access.
add_library(kb7731_wire STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ubx_packet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/receiver_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/receiver_version.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ubx_frame_parser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/nav_pvt_decoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/integrity_messages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/security_message_decoders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_diagnosis.cpp
  ${CMAKE_CURRENT_LIST_DIR}/driver_interface.cpp)
target_include_directories(kb7731_wire PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kb7731_wire PUBLIC kyerr Boost::thread Threads::Threads)

if(BUILD_TESTING OR NOT DEFINED BUILD_TESTING)
  set(_wire_tests ${CMAKE_CURRENT_LIST_DIR}/tests)
  satclk_add_gtest(ubx_packet_test
    SOURCES ${_wire_tests}/ubx_packet_test.cpp
    LIBS kb7731_wire syslog_capture)
  satclk_add_gtest(receiver_state_test
    SOURCES ${_wire_tests}/receiver_state_test.cpp
    LIBS kb7731_wire syslog_capture testsupport_wait)
  satclk_add_gtest(frame_parser_test
    SOURCES ${_wire_tests}/frame_parser_test.cpp
    LIBS kb7731_wire syslog_capture)
  satclk_add_gtest(receiver_version_test
    SOURCES ${_wire_tests}/receiver_version_test.cpp
    LIBS kb7731_wire syslog_capture)
  satclk_add_gtest(capture_decode_test
    SOURCES ${_wire_tests}/capture_decode_test.cpp
    LIBS kb7731_wire syslog_capture)

  # The board stand-in is built after this folder; link it by name when its
  # folder is part of the build.
  set(_wire_board_libs)
  set(_wire_board_defs)
  if(EXISTS ${PROJECT_SOURCE_DIR}/platform/gpsboard/CMakeLists.txt AND
     (SATCLK_COMPONENTS STREQUAL "all" OR "platform/gpsboard" IN_LIST SATCLK_COMPONENTS))
    set(_wire_board_libs gpsboard_board $<TARGET_NAME_IF_EXISTS:gpsboard_line_recorder>)
    set(_wire_board_defs SATCLK_HAVE_GPSBOARD=1
        SATCLK_HAVE_LINE_RECORDER=$<TARGET_EXISTS:gpsboard_line_recorder>)
  endif()
  satclk_add_gtest(driver_interface_test
    SOURCES ${_wire_tests}/driver_interface_test.cpp
    LIBS kb7731_wire syslog_capture testsupport_wait util ${_wire_board_libs}
    LABELS slow)
  target_compile_definitions(driver_interface_test PRIVATE ${_wire_board_defs})
endif()
