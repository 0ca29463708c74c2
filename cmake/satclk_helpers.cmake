# satclk_add_gtest(NAME SOURCES src... [LIBS lib...] [LABELS label...]
#                  [ENVIRONMENT VAR=value...] [TIMEOUT seconds])
# Builds one GoogleTest executable and registers every test case with CTest,
# so that ctest -j runs them in parallel.
function(satclk_add_gtest name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main GTest::gmock Threads::Threads)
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

# The multiarch library directory (lib/<triplet> on Debian), relative to the
# prefix: where the product's time references and the tools' libraries live.
include(GNUInstallDirs)
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(SATCLK_MULTIARCH_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}")
else()
  set(SATCLK_MULTIARCH_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
endif()
