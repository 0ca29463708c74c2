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
string(TIMESTAMP _satclk_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(SATCLK_MAINTAINER "satclk developers <satclk@lists.kyvantic.net>" CACHE STRING
  "Maintainer named in the packages")

# Debian wants a copyright file and a changelog with every package's documents.
foreach(package satclk satclk-dev satclk-tools)
  set(SATCLK_PACKAGE "${package}")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${_satclk_generated}/${package}/changelog @ONLY)
endforeach()

find_program(SATCLK_GZIP gzip)

if(TARGET satclk)
  install(TARGETS satclk LIBRARY DESTINATION ${SATCLK_INSTALL_TIMEREFERENCESDIR} COMPONENT satclk)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/operator-guide.md
    DESTINATION ${_satclk_docdir_base}/satclk COMPONENT satclk)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/include/satclk/trplugin.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/satclk COMPONENT dev)
configure_file(${PROJECT_SOURCE_DIR}/packaging/satclk.pc.in ${_satclk_generated}/satclk.pc @ONLY)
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

# Man pages: a written part and the program's own --help, taken at build time
# so that new options appear without editing the page. Not in sanitized
# builds, whose programs may add the sanitizer's reports to their output.
set(_satclk_man_pages)
foreach(tool trhost gpsboard-sim)
  if(TARGET ${tool} AND SATCLK_GZIP AND NOT SATCLK_SANITIZE)
    set(page ${_satclk_generated}/man/${tool}.1.gz)
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${tool}>
              -DTEMPLATE=${PROJECT_SOURCE_DIR}/docs/man/${tool}.1.in
              -DOUTPUT=${_satclk_generated}/man/${tool}.1 -DVERSION=${PROJECT_VERSION}
              -DGZIP=${SATCLK_GZIP}
              -P ${PROJECT_SOURCE_DIR}/cmake/satclk_man_page.cmake
      DEPENDS ${tool} ${PROJECT_SOURCE_DIR}/docs/man/${tool}.1.in ${PROJECT_SOURCE_DIR}/cmake/satclk_man_page.cmake
      COMMENT "Man page ${tool}.1")
    list(APPEND _satclk_man_pages ${page})
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
  endif()
endforeach()
if(_satclk_man_pages)
  add_custom_target(satclk_man_pages ALL DEPENDS ${_satclk_man_pages})
endif()

# Per package: copyright and changelog (compressed, as Debian keeps them).
set(_satclk_changelogs)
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
  if(SATCLK_GZIP)
    set(log ${_satclk_generated}/${package}/changelog.gz)
    add_custom_command(OUTPUT ${log}
      COMMAND ${SATCLK_GZIP} -9nkf ${_satclk_generated}/${package}/changelog
      DEPENDS ${_satclk_generated}/${package}/changelog)
    list(APPEND _satclk_changelogs ${log})
    install(FILES ${log} DESTINATION ${_satclk_docdir_base}/${package} COMPONENT ${component})
  endif()
endforeach()
if(_satclk_changelogs)
  add_custom_target(satclk_changelogs ALL DEPENDS ${_satclk_changelogs})
endif()
