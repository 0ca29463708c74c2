# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 the satclk developers
# Tests of the protocol engine. Those that need the board and receiver
# stand-ins are built only when platform/gpsboard and platform/hostservices
# are part of the build.
set(_engine_tests ${CMAKE_CURRENT_LIST_DIR})

# Stand-in folders are added after this one; their targets are linked by name.
function(_engine_component_built folder out)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${folder}/CMakeLists.txt AND
     (SATCLK_COMPONENTS STREQUAL "all" OR "${folder}" IN_LIST SATCLK_COMPONENTS))
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()
_engine_component_built(platform/hostservices _engine_have_host)
_engine_component_built(platform/gpsboard _engine_have_board)
_engine_component_built(platform/kyrelocations _engine_have_reloc)
if(NOT _engine_have_host)
  message(STATUS "kb7731: platform/hostservices not in the build; engine tests skipped")
  return()
endif()

satclk_add_gtest(thread_pool_test
  SOURCES ${_engine_tests}/thread_pool_test.cpp
  LIBS kb7731 hostservices syslog_capture testsupport_wait)
satclk_add_gtest(timtp_watchdog_test
  SOURCES ${_engine_tests}/timtp_watchdog_test.cpp
  LIBS kb7731 hostservices)
satclk_add_gtest(receiver_configuration_test
  SOURCES ${_engine_tests}/receiver_configuration_test.cpp
  LIBS kb7731 hostservices)
satclk_add_gtest(correlation_conversion_test
  SOURCES ${_engine_tests}/correlation_conversion_test.cpp
  LIBS kb7731 hostservices)
satclk_add_gtest(pulse_pairing_test
  SOURCES ${_engine_tests}/pulse_pairing_test.cpp
  LIBS kb7731 hostservices)
satclk_add_gtest(pairing_stall_sweep_test
  SOURCES ${_engine_tests}/pairing_stall_sweep_test.cpp
  LIBS kb7731 hostservices)
satclk_add_gtest(line_monitor_test
  SOURCES ${_engine_tests}/line_monitor_test.cpp
  LIBS kb7731 hostservices)
satclk_add_gtest(latch_history_test
  SOURCES ${_engine_tests}/latch_history_test.cpp
  LIBS kb7731 hostservices)
satclk_add_gtest(integrity_monitor_test
  SOURCES ${_engine_tests}/integrity_monitor_test.cpp
  LIBS kb7731 syslog_capture)
satclk_add_gtest(sky_indication_merge_test
  SOURCES ${_engine_tests}/sky_indication_merge_test.cpp
  LIBS kb7731)
satclk_add_gtest(integrity_rate_plan_test
  SOURCES ${_engine_tests}/integrity_rate_plan_test.cpp
  LIBS kb7731)

satclk_add_gtest(time_supervision_test
  SOURCES ${_engine_tests}/time_supervision_test.cpp
  LIBS kb7731 hostservices syslog_capture)
satclk_add_gtest(missed_pulses_test
  SOURCES ${_engine_tests}/missed_pulses_test.cpp
  LIBS kb7731)

if(NOT (_engine_have_board AND _engine_have_reloc))
  message(STATUS "kb7731: board, receiver or relocation stand-in not in the build; rig tests skipped")
  return()
endif()
set(_engine_rig_libs kb7731 hostservices gpsboard_board gpsreceiver_sim kyrelocations
    syslog_capture testsupport_wait util)
set(_engine_rig_environment "LD_LIBRARY_PATH=$<TARGET_FILE_DIR:kyrelocations>")
satclk_add_gtest(nav_pvt_decoder_test
  SOURCES ${_engine_tests}/nav_pvt_decoder_test.cpp
  LIBS kb7731 gpsreceiver_sim syslog_capture)
satclk_add_gtest(security_message_decoders_test
  SOURCES ${_engine_tests}/security_message_decoders_test.cpp
  LIBS kb7731 gpsreceiver_sim syslog_capture)
satclk_add_gtest(acknowledgement_matcher_test
  SOURCES ${_engine_tests}/acknowledgement_matcher_test.cpp
  LIBS kb7731)
satclk_add_gtest(command_resend_test
  SOURCES ${_engine_tests}/command_resend_test.cpp
  LIBS kb7731)
satclk_add_gtest(command_sender_test
  SOURCES ${_engine_tests}/command_sender_test.cpp
  LIBS ${_engine_rig_libs} LABELS fuse ENVIRONMENT ${_engine_rig_environment})
satclk_add_gtest(protocol_state_machine_test
  SOURCES ${_engine_tests}/protocol_state_machine_test.cpp
  LIBS ${_engine_rig_libs} LABELS fuse slow ENVIRONMENT ${_engine_rig_environment})
satclk_add_gtest(keyvalue_configuration_test
  SOURCES ${_engine_tests}/keyvalue_configuration_test.cpp
  LIBS ${_engine_rig_libs} LABELS fuse ENVIRONMENT ${_engine_rig_environment})
satclk_add_gtest(valset_ubxtool_test
  SOURCES ${_engine_tests}/valset_ubxtool_test.cpp
  LIBS ${_engine_rig_libs} LABELS fuse peer ENVIRONMENT ${_engine_rig_environment})
satclk_add_gtest(protocol_configuration_test
  SOURCES ${_engine_tests}/protocol_configuration_test.cpp
  LIBS ${_engine_rig_libs} LABELS fuse ENVIRONMENT ${_engine_rig_environment})
satclk_add_gtest(correlation_test
  SOURCES ${_engine_tests}/correlation_test.cpp
  LIBS ${_engine_rig_libs} LABELS fuse slow ENVIRONMENT ${_engine_rig_environment})
satclk_add_gtest(correlation_edge_test
  SOURCES ${_engine_tests}/correlation_edge_test.cpp
  LIBS ${_engine_rig_libs} LABELS fuse slow ENVIRONMENT ${_engine_rig_environment})
