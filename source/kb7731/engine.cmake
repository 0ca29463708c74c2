# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 the satclk developers
# kb7731: the protocol object with its state machine, worker pool, tasks,
# command sending, receiver configuration, correlation and host-service calls.
# Built once the fragments it rests on are part of the build.
if(NOT (TARGET kb7731_wire AND TARGET kb7731_position_store AND TARGET kb7731_metadata
        AND TARGET kyjson AND TARGET kyerr))
  message(STATUS "kb7731: wire, position store, metadata, kyjson or kyerr missing; engine not built")
  return()
endif()
add_library(kb7731 STATIC
  ${CMAKE_CURRENT_LIST_DIR}/driver_protocol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host_time_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/thread_pool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/protocol_tasks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_sender.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_resend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/acknowledgement_matcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/receiver_configuration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cfg_valset.cpp
  ${CMAKE_CURRENT_LIST_DIR}/keyvalue_configuration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/receiver_identity.cpp
  ${CMAKE_CURRENT_LIST_DIR}/receiver_version_poll.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame_watchdog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/timtp_watchdog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/packet_parser_task.cpp
  ${CMAKE_CURRENT_LIST_DIR}/correlation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/correlation_task.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse_pairing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/latch_history.cpp
  ${CMAKE_CURRENT_LIST_DIR}/line_monitor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/time_messages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/time_supervision.cpp
  ${CMAKE_CURRENT_LIST_DIR}/missed_pulses.cpp
  ${CMAKE_CURRENT_LIST_DIR}/integrity_monitor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/integrity_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/integrity_configuration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/integrity_rate_plan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/integrity_watch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sky_indication_merge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host_clock_watch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/metadata_task.cpp)
target_include_directories(kb7731 PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kb7731 PUBLIC
  kb7731_wire kb7731_position_store kb7731_metadata kyjson kyerr
  Boost::thread Boost::system satclk_api Threads::Threads)

include(${CMAKE_CURRENT_LIST_DIR}/tests/engine_tests.cmake OPTIONAL)

# Boost.Asio's completion handlers end with std::atomic_thread_fence, which
# GCC flags under ThreadSanitizer; the queue itself hands tasks over under a
# mutex, which the sanitizer does see.
if(SATCLK_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/thread_pool.cpp PROPERTIES COMPILE_OPTIONS -Wno-tsan)
endif()
