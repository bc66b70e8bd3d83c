#!/usr/bin/env bash
# Photographs the page of `qelhost explore` for docs/explore.md with a built
# host (the node images of docs/nodes.md and the tests' reference images are
# remade by scripts/update-references.sh, which checks them too):
#
#   cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
#   cmake --build build --target qelhost
#   scripts/make-docs.sh            # or: scripts/make-docs.sh OTHER_BUILD_DIR
#
# The module is the one built next to qelhost. The page is photographed in
# headless Chromium (explore.png and explore-shadow.png; it needs chromium,
# chromium-driver and python3-selenium, which scripts/deps.sh installs).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
host=$build/qelhost
images=$root/docs/images

if [[ ! -x $host ]]; then
    echo "make-docs.sh: no qelhost in '$build'; build it first (see the top of this script)" >&2
    exit 2
fi
mkdir -p "$images"

# Debian's python3-selenium belongs to Debian's own Python.
python=/usr/bin/python3
[[ -x $python ]] || python=python3
"$python" "$root/tests/explore_browser_test.py" "$host" "$build/Qel_Shader_Node.p" --screenshots "$images"

echo "make-docs.sh: images written to $images"
