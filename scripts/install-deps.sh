#!/usr/bin/env bash
# Installs the Debian packages satclk needs to build, test and run its demo.
# Idempotent: refreshes the package lists and installs only what is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config clang libclang-rt-14-dev
  libboost-dev libboost-thread-dev libboost-filesystem-dev libboost-system-dev libboost-exception-dev
  libcjson-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libfuse3-dev fuse3
  gpsd gpsd-tools gpsd-clients
  python3
  tmux python3-prometheus-client
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
