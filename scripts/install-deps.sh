#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 the satclk developers
# Installs the Debian packages one of satclk's commands needs, and only those.
# Idempotent: installs what is missing, and says so in one line.
#
#   bash scripts/install-deps.sh demo     build and run the demo
#   bash scripts/install-deps.sh test     build and run every test (default)
#   bash scripts/install-deps.sh package  build the Debian packages and check them with lintian
set -euo pipefail

purpose=${1:-test}

# Building the plug-in and its stand-ins, mounting the simulated board, and
# the man pages.
build=(
  build-essential cmake pkg-config
  libboost-dev libboost-thread-dev libboost-filesystem-dev libboost-system-dev libboost-exception-dev
  libcjson-dev
  libfuse3-dev fuse3
  python3
)
# With the tests (CMake finds GoogleTest at configure time) and the demo's report.
demo=(
  "${build[@]}"
  libgtest-dev libgmock-dev googletest
  tmux python3-prometheus-client
)
case "$purpose" in
  demo) packages=("${demo[@]}") ;;
  # Benchmarks, the fuzz targets' replay (clang's FuzzedDataProvider), gpsd
  # as a peer and gpsdecode as the independent decoder, and what the package
  # test needs (dpkg-shlibdeps, and file, which CPack uses to find binaries).
  test) packages=("${demo[@]}" libbenchmark-dev clang libclang-rt-14-dev gpsd gpsd-tools gpsd-clients dpkg-dev file) ;;
  # The package build has no tests: no GoogleTest.
  package) packages=("${build[@]}" dpkg-dev file lintian) ;;
  *) echo "usage: install-deps.sh [demo|test|package]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: nothing missing for the $purpose"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing for the $purpose: ${missing[*]}"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { $SUDO apt-get update -qq &&
       DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "install-deps: apt-get failed" >&2
  exit 1
fi
