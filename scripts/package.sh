#!/usr/bin/env bash
# Builds the Debian packages satclk, satclk-dev and satclk-tools from a
# Release build (build/package) into out/packages/, and checks each with
# lintian. Installs nothing but missing build tools; see README "Install".
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$root/build/package
out=$root/out/packages

bash scripts/install-deps.sh package
echo "package: Release build in build/package ..."
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSATCLK_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
rm -rf "$out"
mkdir -p "$out"
(cd "$build" && cpack --config CPackConfig.cmake -B "$out/cpack" >/dev/null)
mv "$out"/cpack/*.deb "$out"/
rm -rf "$out/cpack"

status=0
for deb in "$out"/*.deb; do
  echo "package: $(basename "$deb")"
  # --fail-on error: warnings are reported (and listed in the README), errors fail.
  lintian --fail-on error --no-tag-display-limit "$deb" | sed 's/^/  /' || status=1
done
ls -l "$out"/*.deb
exit $status
