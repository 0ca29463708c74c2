#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 the satclk developers
# Builds the Debian packages satclk, satclk-dev and satclk-tools from a
# Release build of only what they hold (build/package: no tests) into
# out/packages/, and checks each with lintian. Installs nothing but missing
# build tools; see README "Install".
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$root/build/package
out=$root/out/packages

bash scripts/install-deps.sh package
echo "package: Release build in build/package ..."
# Debian's own hardening flags (fortified functions, stack protector,
# read-only relocations bound at start), as a Debian package build uses them.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
# Every date in the packages (changelogs, man pages, file times in the
# archives) is the last commit's, so that a rebuild gives the same bytes.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && epoch=$(git -C "$root" log -1 --format=%ct 2>/dev/null); then
  export SOURCE_DATE_EPOCH=$epoch
fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSATCLK_TESTS=OFF \
  -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags" \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DCMAKE_SHARED_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
rm -rf "$out"
mkdir -p "$out"
(cd "$build" && cpack --config CPackConfig.cmake -B "$out/cpack" >/dev/null)
mv "$out"/cpack/*.deb "$out"/
rm -rf "$out/cpack"

status=0
for deb in "$out"/*.deb; do
  echo "package: $(basename "$deb")"
  # Errors, warnings and pedantic tags fail; the informational ones are shown
  # (the README lists those that remain, and why).
  rc=0
  report=$(lintian --pedantic --display-info --fail-on error,warning,pedantic --tag-display-limit 0 "$deb" 2>&1) || rc=$?
  printf '%s\n' "$report" | { grep -v -e "running with root privileges" -e '^$' || true; } | sed 's/^/  /'
  [ "$rc" -eq 0 ] || status=1
done
ls -l "$out"/*.deb
exit $status
