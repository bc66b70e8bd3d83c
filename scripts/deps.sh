#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when some
# are missing (clang and its runtime libraries build the fuzz targets). Run
# as root on Debian 12. With --windows it also installs what the Windows
# build needs: the mingw-w64 cross compiler (posix threads) and wine to run
# its programs and tests. With --farm it also installs Slurm and munge, which
# scripts/farm-slurm.sh submits to and its test runs a one-node cluster of.
# With --bench it also installs POV-Ray, the renderer bench/pov/compare.sh
# times qelhost against.
set -euo pipefail
packages=(
  g++ cmake ninja-build pkg-config python3
  libembree-dev libtbb-dev libpng-dev libopenexr-dev libcairo2-dev fonts-dejavu-core
  libcli11-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  # qelhost explore's server (libmicrohttpd), the HTTP client its tests and
  # benchmarks drive it with, and its page's test in headless Chromium
  libmicrohttpd-dev libcpp-httplib-dev chromium chromium-driver python3-selenium
  # the picture of the rooms in docs/ (scripts/make-docs.sh)
  graphviz
  # the Debian package (cpack -G DEB reads its dependencies with dpkg-shlibdeps
  # and the kinds of its files with file) and the manual page's test (man)
  dpkg-dev file man-db
)
for arg in "$@"; do
  case "$arg" in
    --windows) packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64) ;;
    --farm) packages+=(slurm-wlm munge) ;;
    --bench) packages+=(povray) ;;
    *) echo "deps.sh: unknown option '$arg' (known: --windows, --farm, --bench)" >&2; exit 2 ;;
  esac
done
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
