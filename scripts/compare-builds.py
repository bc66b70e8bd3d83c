#!/usr/bin/env python3
"""Checks that two builds of qelhost and the shader module compute the same colours.

Builds one case file from every case of tests/data/cases/*.jsonl plus a set of
random cases over all nine nodes, runs both commands on it, and compares the
colours line by line to a relative tolerance.

    scripts/compare-builds.py                 # Linux build against the Windows build under wine
    scripts/compare-builds.py --linux-only    # Linux build against itself: checks the plumbing

Exit status: 0 when every component agrees, 1 when some do not (or the runs
give different numbers of results), 2 when a command cannot be run or fails.
"""

import argparse
import glob
import json
import math
import os
import random
import re
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

DEFAULT_LINUX = "build/qelhost eval --module build/Qel_Shader_Node.p"
DEFAULT_WINDOWS = "wine build-windows/qelhost.exe eval --module build-windows/Qel_Shader_Node.p"

# Keys the test files carry for their own checks; the host rejects unknown keys.
TEST_ONLY_KEYS = ("name", "expect", "tolerance", "note")

MAX_LISTED = 10


# --- random controls -------------------------------------------------------

def unit(rng):
    """A percent control's stored fraction, 0..1 (0%..100%)."""
    return rng.random()


def signed(rng):
    return rng.uniform(-1.0, 1.0)


def ior(rng):
    # Log-uniform over the hard range 1..200, so that the common low values
    # (glass, water) are drawn as often as the metallic high ones.
    return math.exp(rng.uniform(0.0, math.log(200.0)))


def colour(rng):
    return [rng.random() for _ in range(3)]


def boolean(rng):
    return rng.random() < 0.5


def choice(*names):
    return lambda rng: rng.choice(names)


class Control:
    """A panel control to edit: its label, how to draw a value, and, for a
    control the panel greys out, the (label, value) that makes it available."""

    def __init__(self, label, draw, when=None):
        self.label, self.draw, self.when = label, draw, when


DIFFUSE = [Control("Color", colour), Control("Diffuse", unit), Control("Sharpness", unit)]
SPECULAR = [Control("Color", colour), Control("Specular", unit), Control("Glossiness", unit),
            Control("Highlights", unit)]

NODES = {
    "Lambert": DIFFUSE + [Control("Incidence", choice("90", "180")), Control("Linear", boolean)],
    "OrenNayar": DIFFUSE + [Control("Roughness", unit), Control("Incidence", choice("90", "180"))],
    "Blinn D": DIFFUSE + [Control("Incidence", choice("90", "180")), Control("Linear", boolean)],
    "Blinn LW": SPECULAR,
    "Phong STD": SPECULAR,
    "CookTorrance": SPECULAR + [Control("IOR", ior)],
    "Blinn LW Ex": SPECULAR + [
        Control("UpAxis", choice("X", "Y", "Z")),
        Control("Type", choice("Round", "Square")),
        Control("SquareThreshold", unit, when=("Type", "Square")),
    ],
    # Two controls share the label "Linear": "Linear#1" and "Linear#2" name
    # them by position; the second, like the NV pair, is greyed out while
    # "Use NV" is off.
    "HairHilight": SPECULAR + [
        Control("NL Offset", signed),
        Control("NL Scale", signed),
        Control("Linear#1", boolean),
        Control("Use NV", boolean),
        Control("NV Offset", signed, when=("Use NV", True)),
        Control("NV Scale", signed, when=("Use NV", True)),
        Control("Linear#2", boolean, when=("Use NV", True)),
    ],
    # Without a scene there is nothing to cast a shadow, but the node still
    # evaluates and its switch still runs code.
    "Shadow": [Control("UseVMap", boolean)],
}

# Panel defaults of the controls that others depend on.
DEFAULTS = {"Type": "Round", "Use NV": True}

# Chance that a control keeps its default, so that defaults are covered too.
KEEP_DEFAULT = 0.25


def random_edits(rng, controls):
    # Edits run in the order written, so a control's switch is set before it.
    state = dict(DEFAULTS)
    edits = {}
    for c in controls:
        if c.when and state.get(c.when[0]) != c.when[1]:
            continue  # the host refuses an edit to a greyed-out control
        if rng.random() < KEEP_DEFAULT:
            continue
        edits[c.label] = state[c.label] = c.draw(rng)
    return edits


# --- random geometry -------------------------------------------------------

def unit_vector(rng):
    while True:
        v = [rng.gauss(0.0, 1.0) for _ in range(3)]
        length = math.sqrt(sum(x * x for x in v))
        if length > 1e-6:
            return [x / length for x in v]


def dot(a, b):
    return sum(x * y for x, y in zip(a, b))


def view_for(rng, normal):
    """A direction toward the eye on the normal's side of the surface."""
    while True:
        v = unit_vector(rng)
        d = dot(v, normal)
        if abs(d) > 1e-6:  # a grazing eye tells nothing about the builds
            return v if d > 0 else [-x for x in v]


def random_lights(rng):
    # Directions over the whole sphere: lights behind the surface check the clamps.
    return [{"dir": unit_vector(rng), "color": colour(rng)} for _ in range(rng.randint(1, 4))]


def random_case(rng):
    node = rng.choice(list(NODES))
    normal = unit_vector(rng)
    case = {"node": node}
    edits = random_edits(rng, NODES[node])
    if edits:
        case["set"] = edits
    case.update(normal=normal, view=view_for(rng, normal), lights=random_lights(rng))
    return case


# --- the case file ---------------------------------------------------------

def test_cases():
    """Every case of the test files, as (where it came from, host JSON)."""
    cases = []
    for path in sorted(glob.glob(os.path.join(ROOT, "tests", "data", "cases", "*.jsonl"))):
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                if not line.strip():
                    continue
                doc = json.loads(line)
                where = "%s:%d" % (os.path.relpath(path, ROOT), number)
                if "name" in doc:
                    where += " (%s)" % doc["name"]
                for key in TEST_ONLY_KEYS:
                    doc.pop(key, None)
                cases.append((where, doc))
    return cases


def build_cases(count, seed):
    rng = random.Random(seed)
    cases = test_cases()
    cases += [("random %d (seed %d)" % (i + 1, seed), random_case(rng)) for i in range(count)]
    return cases


def write_cases(cases, path):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        for _, doc in cases:
            # repr-exact floats, so both builds read the very same doubles.
            f.write(json.dumps(doc, separators=(",", ":")) + "\n")


# --- running ---------------------------------------------------------------

class RunError(Exception):
    pass


def run(name, command, cases_path, env):
    """Runs one build on the case file; returns its stdout as text."""
    argv = shlex.split(command) + ["--cases", cases_path, "--json"]
    try:
        # From the repository root, so that the commands' relative paths hold.
        # The case file's absolute path also works for wine, whose Z: drive is /.
        done = subprocess.run(argv, cwd=ROOT, env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)
    except OSError as e:
        raise RunError("%s command cannot be run (%s): %s" % (name, e, shlex.join(argv)))
    if done.returncode != 0:
        tail = done.stderr.decode("utf-8", "replace").strip().splitlines()[-10:]
        raise RunError("%s command exited with %d: %s\n%s" % (
            name, done.returncode, shlex.join(argv), "\n".join("  " + l for l in tail)))
    return done.stdout.decode("utf-8", "replace")


def run_env(tmp):
    env = dict(os.environ)
    env.setdefault("WINEDEBUG", "-all")
    # A fresh prefix in the temp folder, unless the caller gave one.
    env.setdefault("WINEPREFIX", os.path.join(tmp, "wineprefix"))
    return env


# --- parsing and comparing -------------------------------------------------

RESULT = re.compile(r'^\{"color":\[([^\]]*)\]\}$')


def number(token):
    """A printed double; accepts the C libraries' spellings of NaN and infinity."""
    t = token.strip().lower()
    if "inf" in t:
        return -math.inf if t.startswith("-") else math.inf
    if "nan" in t or "#" in t:
        return math.nan
    return float(t)


def parse_results(name, text):
    """The colours of one run; raises ValueError naming a line it cannot read."""
    results = []
    for line_no, line in enumerate(text.splitlines(), 1):
        line = line.rstrip("\r")  # Windows builds may end lines with CRLF
        if not line.strip():
            continue
        m = RESULT.match(line.strip())
        parts = m.group(1).split(",") if m else []
        if len(parts) != 3:
            raise ValueError("%s output line %d is not a colour: %r" % (name, line_no, line))
        try:
            results.append([number(p) for p in parts])
        except ValueError:
            raise ValueError("%s output line %d has a bad number: %r" % (name, line_no, line))
    return results


def bits(x):
    return struct.pack("<d", x)


def relative_difference(a, b):
    """0 for equal values, math.inf when only one is NaN."""
    if bits(a) == bits(b) or a == b or (math.isnan(a) and math.isnan(b)):
        return 0.0
    if math.isnan(a) or math.isnan(b) or math.isinf(a) or math.isinf(b):
        return math.inf
    return abs(a - b) / max(abs(a), abs(b))


class Stats:
    def __init__(self):
        self.components = self.identical = self.within = 0
        self.largest = 0.0
        self.largest_at = None
        self.outside = []  # (case index, per-component relative differences)


def compare(first, second, tolerance):
    stats = Stats()
    for index, (a, b) in enumerate(zip(first, second)):
        differences = []
        for x, y in zip(a, b):
            stats.components += 1
            same = bits(x) == bits(y) or (math.isnan(x) and math.isnan(y))
            rel = relative_difference(x, y)
            differences.append(rel)
            if same:
                stats.identical += 1
            elif rel <= tolerance:
                stats.within += 1
                if rel >= stats.largest:
                    stats.largest, stats.largest_at = rel, index
        if any(r > tolerance for r in differences):
            stats.outside.append((index, differences))
    return stats


# --- reporting -------------------------------------------------------------

def case_name(cases, index):
    return "case %d, %s" % (index + 1, cases[index][0])


def show(values):
    return "[" + ",".join(repr(v) for v in values) + "]"


def report(cases, names, first, second, stats, tolerance):
    count = min(len(first), len(second))
    line = "%d cases, %d components, %d bit-identical, %d differ within tolerance" % (
        count, stats.components, stats.identical, stats.within)
    if stats.within:
        line += " (largest relative difference %.3g at %s)" % (
            stats.largest, case_name(cases, stats.largest_at))
    line += ", %d outside tolerance" % len(stats.outside)
    print(line)
    for index, differences in stats.outside[:MAX_LISTED]:
        print("\n%s: %s" % (case_name(cases, index), json.dumps(cases[index][1], separators=(",", ":"))))
        print("  %-8s %s" % (names[0], show(first[index])))
        print("  %-8s %s" % (names[1], show(second[index])))
        print("  relative difference %s (tolerance %g)" % (
            ", ".join("%.3g" % d for d in differences), tolerance))
    if len(stats.outside) > MAX_LISTED:
        print("\n... and %d more cases outside tolerance" % (len(stats.outside) - MAX_LISTED))


# --- main ------------------------------------------------------------------

def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--random", type=int, default=2000, metavar="N",
                   help="random cases to add to the test cases (default 2000)")
    p.add_argument("--seed", type=int, default=1, metavar="S", help="seed of the random cases (default 1)")
    p.add_argument("--tolerance", type=float, default=1e-12,
                   help="largest relative difference accepted (default 1e-12)")
    p.add_argument("--linux", default=DEFAULT_LINUX, metavar="COMMAND",
                   help="the Linux eval command, run from the repository root (default: %(default)s)")
    p.add_argument("--windows", default=DEFAULT_WINDOWS, metavar="COMMAND",
                   help="the Windows eval command, run from the repository root (default: %(default)s)")
    p.add_argument("--linux-only", action="store_true",
                   help="run the Linux command twice instead; every component must be bit-identical")
    p.add_argument("--keep", action="store_true", help="keep the temporary folder with the case file")
    args = p.parse_args(argv)
    if args.random < 0:
        p.error("--random must be 0 or more")
    if args.tolerance < 0:
        p.error("--tolerance must be 0 or more")
    return args


def main(argv):
    args = parse_args(argv)
    if args.linux_only:
        names, commands, tolerance = ("run 1", "run 2"), (args.linux, args.linux), 0.0
    else:
        names, commands, tolerance = ("linux", "windows"), (args.linux, args.windows), args.tolerance

    tmp = tempfile.mkdtemp(prefix="compare-builds-")
    try:
        cases = build_cases(args.random, args.seed)
        cases_path = os.path.join(tmp, "cases.jsonl")
        write_cases(cases, cases_path)
        env = run_env(tmp)
        try:
            outputs = [run(n, c, cases_path, env) for n, c in zip(names, commands)]
        except RunError as e:
            print("compare-builds: %s" % e, file=sys.stderr)
            return 2
        try:
            results = [parse_results(n, o) for n, o in zip(names, outputs)]
        except ValueError as e:
            print("compare-builds: %s" % e, file=sys.stderr)
            return 1

        status = 0
        for name, got in zip(names, results):
            if len(got) != len(cases):
                print("compare-builds: %s gave %d results for %d cases" % (name, len(got), len(cases)),
                      file=sys.stderr)
                status = 1
        stats = compare(results[0], results[1], tolerance)
        report(cases, names, results[0], results[1], stats, tolerance)
        if stats.outside:
            status = 1
        if args.linux_only and stats.within:
            # Two runs of one build that differ at all point at the plumbing.
            print("compare-builds: the two Linux runs are not bit-identical", file=sys.stderr)
            status = 1
        if args.keep:
            print("case file kept in %s" % cases_path)
        return status
    finally:
        if not args.keep:
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
