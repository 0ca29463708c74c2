# satclk_add_gtest(NAME SOURCES src... [LIBS lib...] [LABELS label...])
# Builds one GoogleTest executable and registers every test case with CTest,
# so that ctest -j runs them in parallel.
function(satclk_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main GTest::gmock Threads::Threads)
  # Lets a dlopened plug-in bind to symbols the test executable defines.
  set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
  target_compile_definitions(${name} PRIVATE
    SATCLK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    SATCLK_BINARY_DIR="${PROJECT_BINARY_DIR}"
    SATCLK_CAPTURES_DIR="${PROJECT_SOURCE_DIR}/../shared/ubx-captures"
    SATCLK_SHARED_TOOLS_DIR="${PROJECT_SOURCE_DIR}/../shared/tools")
  set(props TIMEOUT 300)
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES ${props})
endfunction()
