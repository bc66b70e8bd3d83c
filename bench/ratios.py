#!/usr/bin/env python3
"""The tables of docs/benchmarks.md from the JSON output of the benchmarks.

    python3 bench/ratios.py diffuse.json specular.json

Each file is written by --benchmark_out=FILE --benchmark_out_format=json with
--benchmark_repetitions; the medians of the repetitions are used. Per model,
in nanoseconds per light: each build's cost of one light and that of the
straightforward implementation, (t(16) - t(1)) / 15, which leaves the
per-sample setup out; the library-call floor and the fuller floor (library
calls, the host's two calls per light, the divisions and roots the formula
fixes), t(floor over 16 lights) / 16; and the ratios the targets are stated
in, for the widest build the file holds.
"""
import json
import sys

BUILDS = [("Plain", "plain"), ("Sse41", "SSE4.1"), ("Avx2", "AVX2")]


def medians(paths):
    times = {}
    for path in paths:
        try:
            with open(path) as f:
                data = json.load(f)
        except (OSError, ValueError) as e:
            sys.exit(f"{path}: cannot read benchmark output: {e}")
        for b in data.get("benchmarks", []):
            if b.get("aggregate_name") != "median" or b.get("error_occurred"):
                continue
            scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
            times[b["run_name"]] = b["real_time"] * scale
    if not times:
        sys.exit("no medians found: run with --benchmark_repetitions")
    return times


def per_light(times, name):
    one, many = times.get(f"{name}/1"), times.get(f"{name}/16")
    if one is None or many is None:
        return None
    return (many - one) / 15.0


def floor(times, name):
    t = times.get(f"{name}/16")
    return t / 16.0 if t is not None else None


def ns(v):
    return f"{v:.1f}" if v is not None else "–"


def ratio(a, b):
    return f"{a / b:.2f}" if a is not None and b else "–"


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    times = medians(sys.argv[1:])
    models = [name[: -len("Plain/16")] for name in times if name.endswith("Plain/16")]
    print("| model | plain | SSE4.1 | AVX2 | straightforward | library floor | fuller floor "
          "| best / straightforward | best / library floor | best / fuller floor | SSE4.1 / plain | AVX2 / plain |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for model in models:
        cost = {label: per_light(times, model + suffix) for suffix, label in BUILDS}
        best = next((cost[label] for _, label in reversed(BUILDS) if cost[label] is not None), None)
        straight = per_light(times, model + "Straight")
        lib = floor(times, model + "Floor")
        full = floor(times, model + "FullFloor")
        cells = [ns(cost["plain"]), ns(cost["SSE4.1"]), ns(cost["AVX2"]), ns(straight), ns(lib), ns(full),
                 ratio(best, straight), ratio(best, lib), ratio(best, full),
                 ratio(cost["SSE4.1"], cost["plain"]), ratio(cost["AVX2"], cost["plain"])]
        print(f"| {model} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
