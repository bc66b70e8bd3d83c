#!/usr/bin/env bash
# Checks the Debian package as a user gets it: its control fields and its
# files (the binaries stripped), then installs it with apt-get, which pulls
# in whatever its Depends names that the machine lacks, runs the installed
# qelhost from a folder of its own (validate, a render of an installed
# example, the hint for a scene that is not there, the manual page), and
# removes and purges it again together with what it pulled in, so that the
# machine's package list ends as it began. Run as root:
#
#   scripts/check-deb.sh build/packages/qel-shader-node_0.2.0_amd64.deb
#
# Refuses to run where qel-shader-node is installed already (it would
# remove that copy). Exit status 0 when every check passed, 1 otherwise.
set -euo pipefail
export LC_ALL=C
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  echo "check-deb.sh: give the .deb file (e.g. build/packages/qel-shader-node_0.2.0_amd64.deb)" >&2
  exit 1
fi
deb=$(realpath "$1")
fail() { echo "check-deb.sh: $deb: $*" >&2; exit 1; }
if dpkg-query -W -f '${Status}' qel-shader-node 2>/dev/null | grep -q "installed"; then
  fail "qel-shader-node is installed on this machine already; remove it first (apt-get remove --purge qel-shader-node)"
fi

work=$(mktemp -d)
packages() { dpkg-query -W -f '${Package}:${Architecture} ${Version} ${Status}\n' | sort; }
packages > "$work/before"
installed=0
finish() {
  if [ "$installed" = 1 ]; then
    # What the install added: the package and the dependencies it pulled in.
    packages > "$work/after"
    mapfile -t added < <(comm -13 <(cut -d' ' -f1 "$work/before") <(cut -d' ' -f1 "$work/after"))
    DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -qq "${added[@]}" > "$work/remove.txt" 2>&1 ||
      cat "$work/remove.txt" >&2
  fi
  packages > "$work/end"
  if ! diff -u "$work/before" "$work/end" > "$work/diff.txt"; then
    cat "$work/diff.txt" >&2
    echo "check-deb.sh: the machine's packages differ from before the check" >&2
    rm -rf "$work"
    exit 1
  fi
  rm -rf "$work"
}
trap finish EXIT

dpkg-deb --info "$deb"
[ "$(dpkg-deb -f "$deb" Package)" = qel-shader-node ] || fail "the package is not named qel-shader-node"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6 libembree3-3 libtbb12 libopenexr libpng16-16 libcairo2 libmicrohttpd12 fonts-dejavu-core; do
  [[ ", $depends" == *", $library"* ]] || fail "Depends names no $library: $depends"
done
dpkg-deb --contents "$deb" > "$work/contents.txt"
cat "$work/contents.txt"
for file in usr/bin/qelhost usr/lib/qel-shader-node/Qel_Shader_Node.p usr/share/man/man1/qelhost.1.gz \
  usr/share/bash-completion/completions/qelhost usr/share/doc/qel-shader-node/README.md \
  usr/share/doc/qel-shader-node/images/explore.png usr/share/qel-shader-node/examples/gallery.scene; do
  grep -q " \./$file\$" "$work/contents.txt" || fail "holds no /$file"
done
dpkg-deb -x "$deb" "$work/unpacked"
for binary in usr/bin/qelhost usr/lib/qel-shader-node/Qel_Shader_Node.p; do
  file "$work/unpacked/$binary" | grep -q ", stripped" || fail "/$binary is not stripped: $(file -b "$work/unpacked/$binary")"
done

installed=1
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" > "$work/install.txt" 2>&1 ||
  { cat "$work/install.txt" >&2; fail "apt-get install failed"; }
cd "$work"
qelhost --version | tee version.txt
grep -q "^module /usr/lib/qel-shader-node/Qel_Shader_Node.p: " version.txt || fail "the installed qelhost finds no module"
qelhost validate > validate.txt || { cat validate.txt; fail "the installed module does not pass validate"; }
tail -n 1 validate.txt
qelhost render /usr/share/qel-shader-node/examples/gallery.scene -o gallery.png --size 200x150 --spp 1 --quiet
[ -s gallery.png ] || fail "the render of the installed gallery wrote nothing"
if qelhost render gallery.scene -o missing.png 2> missing.txt; then fail "a missing scene rendered"; fi
grep -q "the examples are installed in /usr/share/qel-shader-node/examples" missing.txt ||
  fail "a missing scene's message does not say where the examples are: $(cat missing.txt)"
[ "$(man -w qelhost)" = /usr/share/man/man1/qelhost.1.gz ] || fail "man finds no qelhost page"
cd /
echo "check-deb.sh: $(basename "$deb") installed and ran; removing it"
