#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when some
# are missing. Run as root on Debian 12.
set -euo pipefail
packages=(
  g++ cmake ninja-build pkg-config
  libembree-dev libtbb-dev libpng-dev libopenexr-dev libcairo2-dev fonts-dejavu-core
  libcli11-dev nlohmann-json3-dev libtinyobjloader-dev
  libgtest-dev libgmock-dev libbenchmark-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi
