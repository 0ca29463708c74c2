# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 the satclk developers
# Simulated UBX timing receiver on a pseudo-terminal, with its own UBX framing
# (shares no code with the plug-in). Included by this folder's CMakeLists.txt.

set(_gpsreceiver_dir ${CMAKE_CURRENT_LIST_DIR})

add_library(gpsreceiver_sim STATIC
  ${_gpsreceiver_dir}/src/ubx_frame.cpp
  ${_gpsreceiver_dir}/src/receiver_geodesy.cpp
  ${_gpsreceiver_dir}/src/uart_timing.cpp
  ${_gpsreceiver_dir}/src/line_transmitter.cpp
  ${_gpsreceiver_dir}/src/nmea_sentences.cpp
  ${_gpsreceiver_dir}/src/receiver_integrity_messages.cpp
  ${_gpsreceiver_dir}/src/receiver_security_messages.cpp
  ${_gpsreceiver_dir}/src/receiver_fix_model.cpp
  ${_gpsreceiver_dir}/src/survey_convergence.cpp
  ${_gpsreceiver_dir}/src/receiver_personality.cpp
  ${_gpsreceiver_dir}/src/mon_ver.cpp
  ${_gpsreceiver_dir}/src/config_keys.cpp
  ${_gpsreceiver_dir}/src/receiver_key_store.cpp
  ${_gpsreceiver_dir}/src/receiver_key_effects.cpp
  ${_gpsreceiver_dir}/src/nav_pvt.cpp
  ${_gpsreceiver_dir}/src/receiver_sim.cpp)
target_include_directories(gpsreceiver_sim PUBLIC ${_gpsreceiver_dir}/include)
target_link_libraries(gpsreceiver_sim PUBLIC gpsboard_timeline Threads::Threads util)

# For test executables only: reports requested line settings to a receiver
# with a strict line (see sim_receiver.h).
add_library(gpsboard_line_recorder OBJECT ${_gpsreceiver_dir}/src/line_recorder.cpp)
target_link_libraries(gpsboard_line_recorder PUBLIC gpsreceiver_sim ${CMAKE_DL_LIBS})

satclk_add_gtest(receiver_ubx_frame_test
  SOURCES ${_gpsreceiver_dir}/tests/receiver_ubx_frame_test.cpp
  LIBS gpsreceiver_sim)
satclk_add_gtest(receiver_fix_model_test
  SOURCES ${_gpsreceiver_dir}/tests/receiver_fix_model_test.cpp
  LIBS gpsreceiver_sim)
satclk_add_gtest(receiver_fix_test
  SOURCES ${_gpsreceiver_dir}/tests/receiver_fix_test.cpp
          ${_gpsreceiver_dir}/tests/receiver_test_client.cpp
  LIBS gpsreceiver_sim testsupport_wait)
satclk_add_gtest(line_transmitter_test
  SOURCES ${_gpsreceiver_dir}/tests/line_transmitter_test.cpp
  LIBS gpsreceiver_sim)
satclk_add_gtest(receiver_sim_test
  SOURCES ${_gpsreceiver_dir}/tests/receiver_sim_test.cpp
          ${_gpsreceiver_dir}/tests/receiver_test_client.cpp
  LIBS gpsreceiver_sim testsupport_wait)
satclk_add_gtest(receiver_integrity_test
  SOURCES ${_gpsreceiver_dir}/tests/receiver_integrity_test.cpp
          ${_gpsreceiver_dir}/tests/receiver_test_client.cpp
  LIBS gpsreceiver_sim testsupport_wait)
satclk_add_gtest(receiver_line_test
  SOURCES ${_gpsreceiver_dir}/tests/receiver_line_test.cpp
          ${_gpsreceiver_dir}/tests/receiver_test_client.cpp
  LIBS gpsreceiver_sim testsupport_wait)
satclk_add_gtest(gpsd_peer_test
  SOURCES ${_gpsreceiver_dir}/tests/gpsd_peer_test.cpp
          ${_gpsreceiver_dir}/tests/receiver_test_client.cpp
  LIBS gpsreceiver_sim testsupport_wait
  LABELS peer)
satclk_add_gtest(receiver_key_store_test
  SOURCES ${_gpsreceiver_dir}/tests/receiver_key_store_test.cpp
  LIBS gpsreceiver_sim)
satclk_add_gtest(receiver_personality_test
  SOURCES ${_gpsreceiver_dir}/tests/receiver_personality_test.cpp
          ${_gpsreceiver_dir}/tests/receiver_test_client.cpp
  LIBS gpsreceiver_sim testsupport_wait)
satclk_add_gtest(receiver_ubxtool_test
  SOURCES ${_gpsreceiver_dir}/tests/receiver_ubxtool_test.cpp
          ${_gpsreceiver_dir}/tests/receiver_test_client.cpp
  LIBS gpsreceiver_sim testsupport_wait
  LABELS peer)
satclk_add_gtest(receiver_nav_pvt_peer_test
  SOURCES ${_gpsreceiver_dir}/tests/receiver_nav_pvt_peer_test.cpp
          ${_gpsreceiver_dir}/tests/receiver_test_client.cpp
  LIBS gpsreceiver_sim testsupport_wait
  LABELS peer)
