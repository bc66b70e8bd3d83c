#!/usr/bin/env bash
# Times qelhost against POV-Ray on the gallery: examples/gallery.scene and
# its POV-Ray form gallery.pov, 800x600 with four camera rays per pixel
# (1.92 million), at 1 and at 4 threads, the two programs alternating, each
# run pinned to the same cores (taskset). Prints per thread count the
# medians of the frame time (qelhost's image loop from `render --stats`,
# POV-Ray's "Trace Time": neither counts parsing, loading or writing the
# file) and of the whole process, and their ratios qelhost / POV-Ray.
#
#   bench/pov/compare.sh [--pairs N] [--qelhost PATH] [--cpus1 LIST] [--cpus4 LIST]
#
# --pairs: alternating pairs per thread count (default 7, at least 5);
# --qelhost: the binary (default build/qelhost; the module next to it);
# --cpus1, --cpus4: the cores for 1 and 4 threads (taskset lists, default 13
# and 10-13). POV-Ray comes from Debian: scripts/deps.sh --bench. Everything
# is written in a temporary folder of its own, removed at the end.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
pairs=7
qelhost="$source_dir/build/qelhost"
cpus1=13
cpus4=10-13
while (($#)); do
  case "$1" in
    --pairs) pairs=$2; shift 2 ;;
    --qelhost) qelhost=$2; shift 2 ;;
    --cpus1) cpus1=$2; shift 2 ;;
    --cpus4) cpus4=$2; shift 2 ;;
    *) echo "compare.sh: unknown option '$1' (known: --pairs, --qelhost, --cpus1, --cpus4)" >&2; exit 2 ;;
  esac
done
[[ "$pairs" =~ ^[0-9]+$ ]] && ((pairs >= 5)) || { echo "compare.sh: --pairs must be a whole number of at least 5" >&2; exit 2; }
command -v povray >/dev/null || { echo "compare.sh: povray is not installed (scripts/deps.sh --bench)" >&2; exit 2; }
[[ -x "$qelhost" ]] || { echo "compare.sh: $qelhost: no qelhost there (build it, or give --qelhost)" >&2; exit 2; }
command -v taskset >/dev/null || { echo "compare.sh: taskset is missing (util-linux)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qel-pov-compare-XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$here/gallery.pov" "$work/"
python3 "$here/obj2pov.py" "$source_dir/examples/ring.obj" RING >"$work/ring.inc"

PAIRS=$pairs QELHOST=$qelhost CPUS1=$cpus1 CPUS4=$cpus4 WORK=$work SCENE="$source_dir/examples/gallery.scene" \
python3 - <<'PY'
import os, re, statistics, subprocess, sys, time

work, scene, qelhost = os.environ["WORK"], os.environ["SCENE"], os.environ["QELHOST"]
pairs = int(os.environ["PAIRS"])

def timed(cmd, cwd):
    start = time.perf_counter()
    run = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    whole = time.perf_counter() - start
    if run.returncode != 0:
        sys.exit(f"compare.sh: {' '.join(cmd)} failed ({run.returncode}):\n{run.stdout[-2000:]}")
    return whole, run.stdout

def qel(threads, cpus):
    whole, out = timed(["taskset", "-c", cpus, qelhost, "render", scene, "-o", os.path.join(work, "qel.png"),
                        "--size", "800x600", "--spp", "4", "--threads", str(threads), "--stats"], work)
    m = re.search(r"^frame \d+ \(.*\): 800x600, 4 spp, (\d+) threads, ([0-9.]+) s$", out, re.M)
    rays = re.search(r"^\s*primary rays\s+(\d+)", out, re.M)
    if not m or not rays:
        sys.exit("compare.sh: no frame time in qelhost's --stats report:\n" + out)
    if int(rays.group(1)) != 1920000:
        sys.exit(f"compare.sh: qelhost traced {rays.group(1)} camera rays, not 1920000")
    return float(m.group(2)), whole, int(m.group(1))

def pov(threads, cpus):
    whole, out = timed(["taskset", "-c", cpus, "povray", "-D", "+Igallery.pov", "+Opov.png", "+W800", "+H600", "-A",
                        "+FN", f"+WT{threads}", "-GR"], work)
    m = re.search(r"Trace Time:.*\(([0-9.]+) seconds\)", out)
    rays = re.search(r"^Rays:\s+(\d+)", out, re.M)
    if not m or not rays:
        sys.exit("compare.sh: no Trace Time in POV-Ray's statistics:\n" + out[-3000:])
    if int(rays.group(1)) != 1920000:
        sys.exit(f"compare.sh: POV-Ray traced {rays.group(1)} camera rays, not 1920000")
    return float(m.group(1)), whole

print(f"gallery, 800x600, 4 camera rays per pixel; {pairs} alternating pairs per thread count, medians in seconds")
print("| threads (cores) | qelhost frame | POV-Ray frame | frame ratio | qelhost process | POV-Ray process | process ratio |")
print("|---|---|---|---|---|---|---|")
for threads, cpus in ((1, os.environ["CPUS1"]), (4, os.environ["CPUS4"])):
    q, p = [], []
    qel(threads, cpus), pov(threads, cpus)  # one untimed pair: caches and the page cache warm
    for i in range(pairs):
        order = (qel, pov) if i % 2 == 0 else (pov, qel)
        for f in order:
            (q if f is qel else p).append(f(threads, cpus))
    qf, qw = statistics.median(r[0] for r in q), statistics.median(r[1] for r in q)
    pf, pw = statistics.median(r[0] for r in p), statistics.median(r[1] for r in p)
    used = q[0][2]
    print(f"| {threads} ({cpus}; qelhost ran {used}) | {qf:.3f} | {pf:.3f} | {qf / pf:.2f} | {qw:.3f} | {pw:.3f} | {qw / pw:.2f} |")
    sys.stdout.flush()
PY
