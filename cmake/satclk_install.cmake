# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 the satclk developers
# Install rules, in three components that become the three Debian packages:
#   satclk  the plug-in in the product's time-reference directory, its documents
#   dev     the host interface header and satclk.pc, for people who write a host
#   tools   trhost, gpsboard-sim and the relocation stand-in, with man pages
include(GNUInstallDirs)

# The product looks for time references in the multiarch library directory +
# ky-vantic/timereferences, whatever the prefix; a prefix's plain lib/ would
# hide the plug-in from it.
set(_satclk_multiarch_libdir "${SATCLK_MULTIARCH_LIBDIR}")
set(SATCLK_INSTALL_TIMEREFERENCESDIR "${_satclk_multiarch_libdir}/ky-vantic/timereferences" CACHE STRING
  "Where the plug-in is installed, relative to the prefix")
# The relocation stand-in keeps its own folder: under the system's library
# path it would stand in for the platform's library in every host.
set(SATCLK_INSTALL_TOOLSLIBDIR "${_satclk_multiarch_libdir}/satclk-tools" CACHE STRING
  "Where the relocation stand-in is installed, relative to the prefix")
set(SATCLK_INSTALL_PKGCONFIGDIR "${_satclk_multiarch_libdir}/pkgconfig")

# Nothing installed may point into the build tree.
set(CMAKE_SKIP_INSTALL_RPATH ON)

set(_satclk_docdir_base "${CMAKE_INSTALL_DATAROOTDIR}/doc")
set(_satclk_generated "${PROJECT_BINARY_DIR}/install-files")
set(SATCLK_MAINTAINER "satclk developers <satclk@lists.kyvantic.net>" CACHE STRING
  "Maintainer named in the packages")

# The targets a package build makes (see satclk_build_only_packaged_targets).
set(SATCLK_PACKAGED_TARGETS satclk trhost gpsboard-sim kyrelocations satclk_man_pages satclk_documents)

# One date for every dated file of the packages (changelogs, man pages), taken
# from the source and never from the clock, so that two builds of one source
# give the same bytes: SOURCE_DATE_EPOCH when the builder sets it, else the
# last commit, else the top CMakeLists.txt's time (a tree without git).
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(SATCLK_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  set(SATCLK_SOURCE_DATE_EPOCH "")
  find_package(Git QUIET)
  if(GIT_EXECUTABLE)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
      OUTPUT_VARIABLE SATCLK_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT SATCLK_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    file(TIMESTAMP ${PROJECT_SOURCE_DIR}/CMakeLists.txt SATCLK_SOURCE_DATE_EPOCH "%s" UTC)
  endif()
endif()
# string(TIMESTAMP) takes its time from SOURCE_DATE_EPOCH when that is set.
set(_satclk_saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} "${SATCLK_SOURCE_DATE_EPOCH}")
string(TIMESTAMP SATCLK_SOURCE_DATE_RFC2822 "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP SATCLK_SOURCE_DATE "%Y-%m-%d" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${_satclk_saved_epoch}")

# Debian wants a copyright file and a changelog with every package's documents.
foreach(package satclk satclk-dev satclk-tools)
  set(SATCLK_PACKAGE "${package}")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${_satclk_generated}/${package}/changelog @ONLY)
endforeach()

find_program(SATCLK_GZIP gzip)

# Compressed as Debian keeps documents (gzip -n: no name, no time, the same
# bytes every build).
set(_satclk_documents)
function(_satclk_gzipped source output)
  if(SATCLK_GZIP)
    get_filename_component(plain ${output} NAME_WLE)
    get_filename_component(dir ${output} DIRECTORY)
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${dir}/${plain}
      COMMAND ${SATCLK_GZIP} -9nf ${dir}/${plain}
      DEPENDS ${source})
    set(_satclk_documents ${_satclk_documents} ${output} PARENT_SCOPE)
  endif()
endfunction()

if(TARGET satclk)
  install(TARGETS satclk LIBRARY DESTINATION ${SATCLK_INSTALL_TIMEREFERENCESDIR} COMPONENT satclk)
  _satclk_gzipped(${PROJECT_SOURCE_DIR}/docs/operator-guide.md ${_satclk_generated}/satclk/operator-guide.md.gz)
  if(SATCLK_GZIP)
    install(FILES ${_satclk_generated}/satclk/operator-guide.md.gz
      DESTINATION ${_satclk_docdir_base}/satclk COMPONENT satclk)
  endif()
endif()

install(FILES ${PROJECT_SOURCE_DIR}/include/satclk/trplugin.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/satclk COMPONENT dev)
# satclk.pc names the prefix of the installation it is part of: cpack's /usr,
# or whatever `cmake --install --prefix` is given, not the prefix the build
# was configured with. The placeholder is filled in when it is installed.
set(SATCLK_PC_PREFIX "@SATCLK_PC_PREFIX@")
configure_file(${PROJECT_SOURCE_DIR}/packaging/satclk.pc.in ${_satclk_generated}/satclk.pc.in @ONLY)
install(CODE "
  get_filename_component(_satclk_pc_prefix \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
  file(READ \"${_satclk_generated}/satclk.pc.in\" _satclk_pc)
  string(REPLACE \"@SATCLK_PC_PREFIX@\" \"\${_satclk_pc_prefix}\" _satclk_pc \"\${_satclk_pc}\")
  file(WRITE \"${_satclk_generated}/satclk.pc\" \"\${_satclk_pc}\")
" COMPONENT dev)
install(FILES ${_satclk_generated}/satclk.pc DESTINATION ${SATCLK_INSTALL_PKGCONFIGDIR} COMPONENT dev)

foreach(tool trhost gpsboard-sim)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  endif()
endforeach()
if(TARGET kyrelocations)
  # Only the run-time name: the plug-in opens it by its soname.
  install(TARGETS kyrelocations LIBRARY DESTINATION ${SATCLK_INSTALL_TOOLSLIBDIR} COMPONENT tools
    NAMELINK_SKIP)
endif()

# Man pages: the program's own --help made into roff at build time (title,
# NAME and SEE ALSO from docs/man), so that the page lists what the program
# takes. Not in sanitized builds, whose programs may add the sanitizer's
# reports to their output.
find_package(Python3 COMPONENTS Interpreter)
set(_satclk_man_pages)
foreach(tool trhost gpsboard-sim)
  if(TARGET ${tool} AND SATCLK_GZIP AND Python3_Interpreter_FOUND AND NOT SATCLK_SANITIZE)
    set(page ${_satclk_generated}/man/${tool}.1)
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_satclk_generated}/man
      COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/cmake/man_from_help.py --program $<TARGET_FILE:${tool}>
              --template ${PROJECT_SOURCE_DIR}/docs/man/${tool}.1.in --output ${page}
              --version ${PROJECT_VERSION} --date ${SATCLK_SOURCE_DATE}
      COMMAND ${SATCLK_GZIP} -9nkf ${page}
      DEPENDS ${tool} ${PROJECT_SOURCE_DIR}/docs/man/${tool}.1.in ${PROJECT_SOURCE_DIR}/cmake/man_from_help.py
      COMMENT "Man page ${tool}.1")
    list(APPEND _satclk_man_pages ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
  endif()
endforeach()
if(_satclk_man_pages)
  add_custom_target(satclk_man_pages ALL DEPENDS ${_satclk_man_pages})
endif()

# Per package: the machine-readable copyright file and the changelog.
foreach(package satclk satclk-dev satclk-tools)
  if(package STREQUAL "satclk")
    set(component satclk)
  elseif(package STREQUAL "satclk-dev")
    set(component dev)
  else()
    set(component tools)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright
    DESTINATION ${_satclk_docdir_base}/${package} COMPONENT ${component})
  _satclk_gzipped(${_satclk_generated}/${package}/changelog ${_satclk_generated}/${package}/doc/changelog.gz)
  if(SATCLK_GZIP)
    install(FILES ${_satclk_generated}/${package}/doc/changelog.gz
      DESTINATION ${_satclk_docdir_base}/${package} COMPONENT ${component})
  endif()
endforeach()
if(_satclk_documents)
  add_custom_target(satclk_documents ALL DEPENDS ${_satclk_documents})
endif()
