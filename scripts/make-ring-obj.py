#!/usr/bin/env python3
"""Writes examples/ring.obj, the ring that stands on the gallery's floor.

A torus standing upright: its axis horizontal, halfway between x and z (so
that a camera looking along z sees it at an angle), ring radius 1, tube
radius 0.25, centred on the origin, so a mesh placed at y = 1.25 * scale
rests on a floor at y = 0. Faces are quads wound counter-clockwise seen from
outside.

    scripts/make-ring-obj.py [OUT]   # default: examples/ring.obj
"""
import math
import os
import sys

RING = 1.0     # distance from the axis to the tube's centre
TUBE = 0.25    # the tube's radius
AROUND = 40    # segments around the axis
ACROSS = 16    # segments around the tube


def vertex(i, j):
    u = 2 * math.pi * i / AROUND
    v = 2 * math.pi * j / ACROSS
    r = RING + TUBE * math.cos(v)
    # Around the x axis first, then turned about y to put the axis along
    # (1, 0, 1) / sqrt(2); a rotation keeps the faces' winding.
    x, y, z = TUBE * math.sin(v), r * math.cos(u), r * math.sin(u)
    c = s = math.sqrt(0.5)
    return (c * x - s * z, y, s * x + c * z)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "examples", "ring.obj")
    lines = [
        "# upright ring: ring radius %g, tube radius %g, axis along (1, 0, 1); made by scripts/make-ring-obj.py"
        % (RING, TUBE)
    ]
    for i in range(AROUND):
        for j in range(ACROSS):
            lines.append("v %.6f %.6f %.6f" % vertex(i, j))

    def index(i, j):
        return (i % AROUND) * ACROSS + (j % ACROSS) + 1

    for i in range(AROUND):
        for j in range(ACROSS):
            a, b = index(i, j), index(i + 1, j)
            c, d = index(i + 1, j + 1), index(i, j + 1)
            lines.append("f %d %d %d %d" % (a, b, c, d))
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
