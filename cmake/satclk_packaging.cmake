# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 the satclk developers
# Debian packages from the install components: satclk (the plug-in),
# satclk-dev (header, pkg-config) and satclk-tools (host and board stand-ins).
# scripts/package.sh builds them from a Release build; the package test
# builds them from whatever build it runs in.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME satclk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "satclk developers")
set(CPACK_PACKAGE_CONTACT "${SATCLK_MAINTAINER}")
set(SATCLK_HOMEPAGE "https://www.kyvantic.net/satclk/" CACHE STRING "Homepage named in the packages")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${SATCLK_HOMEPAGE}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL satclk dev tools)
set(CPACK_DEB_COMPONENT_INSTALL ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SATCLK_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
# dpkg-shlibdeps should also look in the relocation stand-in's own folder.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  "${CMAKE_BINARY_DIR}/_CPack_Packages/Linux/DEB/${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-Linux/tools/usr/${SATCLK_INSTALL_TOOLSLIBDIR}")

set(CPACK_DEBIAN_SATCLK_PACKAGE_NAME satclk)
set(CPACK_DEBIAN_SATCLK_PACKAGE_SECTION misc)
# Multi-Arch: the plug-in and the development files live in the multiarch
# library directory (the header is the same on every architecture), so the
# packages of several architectures may be installed side by side
# ("same"). satclk-tools has none: its programs in /usr/bin are of one
# architecture, and trhost loads plug-ins of its own architecture only.
# CPack 3.25 knows no Multi-Arch field; it writes the Source field's value
# as it is, so the field follows that one on a line of its own.
set(CPACK_DEBIAN_SATCLK_PACKAGE_SOURCE "satclk\nMulti-Arch: same")
set(CPACK_COMPONENT_SATCLK_DESCRIPTION "GPS time-reference plug-in for a time-synchronisation host
libsatclk.so takes time from a GPS timing board for the kykelmd host daemon.
It configures the board's u-blox receiver over the serial port in the UBX
protocol, pairs every TIM-TP message with the board's timestamp of the pulse
it announces and hands the host TAI time, supervises itself with a
restarting state machine, publishes status metadata and keeps the surveyed
antenna position between runs.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME satclk-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_SOURCE "satclk\nMulti-Arch: same")
# The header and the plug-in make one interface: the version must match.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "satclk (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEV_PACKAGE_RECOMMENDS "pkgconf | pkg-config")
set(CPACK_COMPONENT_DEV_DESCRIPTION "interface for hosts of the satclk time-reference plug-in
The C header satclk/trplugin.h declares the status record, the eight entry
points a time-reference plug-in exports and the four time services its host
provides. satclk.pc gives its include directory and, as the variable
timereferencesdir, the folder in which hosts find the plug-ins.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME satclk-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SOURCE "satclk")
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "fuse3")
set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS "satclk (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "host and timing-board stand-ins for the satclk plug-in
trhost drives one time-reference plug-in the way the host daemon does and
prints what it reports. gpsboard-sim simulates a GPS timing board as a FUSE
device file with a u-blox timing receiver on a pseudo-terminal, and writes
the ground truth of every pulse. A relocation library stand-in moves the
plug-in's stored position out of /var/lib. Together they run the plug-in
without hardware.")

include(CPack)

# The packages as a user gets them, unpacked into a temporary root and run
# there (tests/package). Sanitized builds are not what anybody packages.
if(SATCLK_TESTS AND NOT SATCLK_SANITIZE AND TARGET satclk AND TARGET trhost AND TARGET gpsboard-sim AND TARGET kyrelocations)
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_Interpreter_FOUND)
    add_test(NAME package_debian
      COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tests/package/package_test.py
        --cpack ${CMAKE_CPACK_COMMAND} --build-dir ${PROJECT_BINARY_DIR} --source-dir ${PROJECT_SOURCE_DIR}
        --version ${PROJECT_VERSION}
        --timereferences-dir ${CPACK_PACKAGING_INSTALL_PREFIX}/${SATCLK_INSTALL_TIMEREFERENCESDIR}
        --tools-lib-dir ${CPACK_PACKAGING_INSTALL_PREFIX}/${SATCLK_INSTALL_TOOLSLIBDIR}
        --pkgconfig-dir ${CPACK_PACKAGING_INSTALL_PREFIX}/${SATCLK_INSTALL_PKGCONFIGDIR}
        --source-date-epoch ${SATCLK_SOURCE_DATE_EPOCH}
        --homepage ${SATCLK_HOMEPAGE})
    set_tests_properties(package_debian PROPERTIES LABELS "package;fuse" SKIP_RETURN_CODE 77 TIMEOUT 300)
  endif()
endif()
