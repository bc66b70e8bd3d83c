#!/usr/bin/env bash
# Regenerates the images of docs/nodes.md and docs/explore.md with a built
# host:
#
#   cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
#   cmake --build build --target qelhost
#   scripts/make-docs.sh            # or: scripts/make-docs.sh OTHER_BUILD_DIR
#
# Each node gets a plot with its default settings, most nodes a second plot
# of the control that shapes them most, and a preview on the shader ball.
# The module is the one built next to qelhost. Last, the page of
# `qelhost explore` is photographed in headless Chromium (explore.png and
# explore-shadow.png; it needs chromium, chromium-driver and
# python3-selenium, which scripts/deps.sh installs).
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

# plot NAME NODE [ARGS...]: docs/images/NAME.png, 512 x 384.
plot() {
    local name=$1 node=$2
    shift 2
    "$host" plot "$node" "$@" --size 512x384 -o "$images/$name.png"
}

# preview NAME NODE [ARGS...]: docs/images/NAME.png, 256 x 256.
preview() {
    local name=$1 node=$2
    shift 2
    "$host" preview "$node" "$@" --size 256 --threads 1 -o "$images/$name.png"
}

plot lambert-plot Lambert
plot lambert-wrap-plot Lambert --set Incidence=180
preview lambert-preview Lambert

plot orennayar-plot OrenNayar
plot orennayar-rough-plot OrenNayar --set Roughness=100%
preview orennayar-preview OrenNayar --set Roughness=100%

plot blinn-d-plot "Blinn D"
plot blinn-d-linear-plot "Blinn D" --set Linear=on
preview blinn-d-preview "Blinn D"

plot blinn-lw-plot "Blinn LW"
plot blinn-lw-gloss-plot "Blinn LW" --set Glossiness=60%
preview blinn-lw-preview "Blinn LW" --set Glossiness=60%

plot phong-std-plot "Phong STD"
plot phong-std-gloss-plot "Phong STD" --set Glossiness=50%
preview phong-std-preview "Phong STD" --set Glossiness=50%

plot cooktorrance-plot CookTorrance
plot cooktorrance-gloss-plot CookTorrance --set Glossiness=70% --set IOR=1.5
preview cooktorrance-preview CookTorrance --set Glossiness=70%

plot blinn-lw-ex-plot "Blinn LW Ex" --set Glossiness=40%
plot blinn-lw-ex-square-plot "Blinn LW Ex" --set Glossiness=40% --set Type=Square --set SquareThreshold=0.2 --connect Scale=1,0,0
preview blinn-lw-ex-preview "Blinn LW Ex" --set Glossiness=40% --set Type=Square --set SquareThreshold=0.2

plot hairhilight-plot HairHilight
plot hairhilight-band-plot HairHilight --set "NL Offset=0.5" --set "NL Scale=0.1" --set "Use NV=off"
preview hairhilight-preview HairHilight

plot shadow-plot Shadow
preview shadow-preview Shadow

# Debian's python3-selenium belongs to Debian's own Python.
python=/usr/bin/python3
[[ -x $python ]] || python=python3
"$python" "$root/tests/explore_browser_test.py" "$host" "$build/Qel_Shader_Node.p" --screenshots "$images"

echo "make-docs.sh: images written to $images"
