#!/usr/bin/env bash
# Remakes the documents' pictures with a built host:
#
#   cmake --preset default && cmake --build --preset default
#   scripts/make-docs.sh            # or: scripts/make-docs.sh OTHER_BUILD_DIR
#
# The images of docs/images/ (the nodes' plots, previews and sweeps, made
# by `qelhost sweep`, and the gallery at the top of README.md) come from its
# manifest through scripts/update-references.sh, which replaces only those
# that changed. Then
# the page of `qelhost explore` is photographed in headless Chromium
# (explore.png and explore-shadow.png; it needs chromium, chromium-driver and
# python3-selenium, which scripts/deps.sh installs).
#
# First, and without a host, Graphviz's dot draws the picture of the rooms
# (docs/images/architecture.svg) from docs/architecture.dot; it needs the
# graphviz package, which scripts/deps.sh installs.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
host=$build/qelhost

if ! command -v dot > /dev/null; then
    echo "make-docs.sh: no 'dot'; install Graphviz (scripts/deps.sh does)" >&2
    exit 2
fi
dot -Tsvg "$root/docs/architecture.dot" -o "$root/docs/images/architecture.svg"

if [[ ! -x $host ]]; then
    echo "make-docs.sh: no qelhost in '$build'; build it first (see the top of this script)" >&2
    exit 2
fi
# Exit 1 there means every image is still within its tolerance.
"$root/scripts/update-references.sh" "$build" || [[ $? == 1 ]]

# Debian's python3-selenium belongs to Debian's own Python.
python=/usr/bin/python3
[[ -x $python ]] || python=python3
"$python" "$root/tests/explore/explore_browser_test.py" "$host" "$build/Qel_Shader_Node.p" --screenshots "$root/docs/images"

echo "make-docs.sh: images written to $root/docs/images"
