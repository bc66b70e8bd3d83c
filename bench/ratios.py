#!/usr/bin/env python3
"""The table of docs/benchmarks.md from the JSON output of the benchmarks.

    python3 bench/ratios.py diffuse.json specular.json

Each file is written by --benchmark_out=FILE --benchmark_out_format=json with
--benchmark_repetitions; the medians of the repetitions are used. Per model:
the cost of one light, (t(16) - t(1)) / 15, which leaves the per-sample setup
out; the floor of one light, t(floor over 16 lights) / 16; their ratio; and
the SSE4.1 build's time at 16 lights over the plain build's.
"""
import json
import sys


def medians(paths):
    times = {}
    for path in paths:
        try:
            with open(path) as f:
                data = json.load(f)
        except (OSError, ValueError) as e:
            sys.exit(f"{path}: cannot read benchmark output: {e}")
        for b in data.get("benchmarks", []):
            if b.get("aggregate_name") != "median":
                continue
            scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
            times[b["run_name"]] = b["real_time"] * scale
    if not times:
        sys.exit("no medians found: run with --benchmark_repetitions")
    return times


def per_light(times, model):
    one, many = times.get(f"{model}/1"), times.get(f"{model}/16")
    if one is None or many is None:
        return None
    return (many - one) / 15.0


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    times = medians(sys.argv[1:])
    models = []
    for name in times:
        if name.endswith("Plain/16"):
            models.append(name[: -len("Plain/16")])
    print("| model | per light plain (ns) | floor (ns) | plain / floor | SSE4.1 / floor | SSE4.1 / plain |")
    print("|---|---|---|---|---|---|")
    for model in models:
        plain = per_light(times, model + "Plain")
        sse = per_light(times, model + "Sse41")
        floor = times.get(model + "Floor/16")
        floor = floor / 16.0 if floor is not None else None

        def ratio(a, b):
            return f"{a / b:.2f}" if a is not None and b else "-"

        sse_plain = ratio(times.get(model + "Sse41/16"), times.get(model + "Plain/16"))
        floor_text = f"{floor:.1f}" if floor is not None else "-"
        print(f"| {model} | {plain:.1f} | {floor_text} | {ratio(plain, floor)} | {ratio(sse, floor)} | {sse_plain} |")


if __name__ == "__main__":
    main()
