#!/usr/bin/env bash
# Remakes the reference images of the tests (tests/data/reference/) and the
# images of the documents (docs/images/) from their manifests, with a built
# host:
#
#   cmake --preset default && cmake --build --preset default
#   scripts/update-references.sh            # or: scripts/update-references.sh OTHER_BUILD_DIR
#
# Only images that differ from their reference beyond the tests' tolerance
# (or have none yet) are replaced; when none does, nothing is written and the
# script says so and exits with 1, so that a reference is never remade for
# nothing. Each manifest line is NAME and the qelhost arguments of the image.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
host=$build/qelhost
# The tolerance of tests/render/reference_image_test.cpp: a channel may be off
# by 0.02 (five 8-bit steps), in at most 0.2% of the pixels.
threshold=0.02
allow=0.002

if [[ ! -x $host ]]; then
    echo "update-references.sh: no qelhost in '$build'; build it first (see the top of this script)" >&2
    exit 2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$root"

changed=()
for folder in tests/data/reference docs/images; do
    while read -r name args; do
        [[ -z $name || $name == \#* ]] && continue
        made=$work/$name.png
        eval "\"$host\" $args -o \"$made\""
        reference=$folder/$name.png
        if [[ -f $reference ]] && "$host" diff "$made" "$reference" --threshold $threshold --allow $allow > /dev/null; then
            continue
        fi
        cp "$made" "$reference"
        changed+=("$reference")
    done < "$folder/manifest.txt"
done

if ((${#changed[@]} == 0)); then
    echo "update-references.sh: nothing changed: every image is within the tolerance of its reference; none written" >&2
    exit 1
fi
printf 'update-references.sh: remade %s\n' "${changed[@]}"
