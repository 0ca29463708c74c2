# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 the satclk developers
cmake_minimum_required(VERSION 3.25)
# Writes a man page from a template and the program's --help text.
#   cmake -DPROGRAM=exe -DTEMPLATE=page.1.in -DOUTPUT=page.1 -DVERSION=x.y.z -DGZIP=gzip -P satclk_man_page.cmake
# The template holds @HELP@ where the help text goes, verbatim; some programs
# print it on standard error or exit non-zero after it, so both streams are
# taken and the exit status is not judged, only that some text came.
execute_process(COMMAND ${PROGRAM} --help
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 10)
set(help "${out}${err}")
string(STRIP "${help}" help)
if(help STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} --help printed nothing (exit ${rc})")
endif()
# roff: a backslash is written \e; a line must not begin with . or '.
string(REPLACE "\\" "\\e" help "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
string(REPLACE "-" "\\-" help "${help}")
file(READ ${TEMPLATE} page)
string(REPLACE "@HELP@" "${help}" page "${page}")
string(REPLACE "@VERSION@" "${VERSION}" page "${page}")
get_filename_component(dir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
file(WRITE ${OUTPUT} "${page}")
execute_process(COMMAND ${GZIP} -9nkf ${OUTPUT} RESULT_VARIABLE gz)
if(NOT gz EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${OUTPUT}")
endif()
