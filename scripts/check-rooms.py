#!/usr/bin/env python3
"""Checks that calls in the reference host only go down: no file of host/
includes a header of a room above its own.

The rooms, from the bottom up (each may include its own headers and those of
every room below it; sdk/ and the standard library are below them all):

    platform  the only calls to the operating system
    core      module loading, the host and its services, node instances
    storage   saved blocks: the tree, the text and binary forms, load/save states
    panel     the panel service and its text
    session   a node with its host, its panel and its edits; evaluation cases
    scene     scene files, meshes, networks, the ray tracer and scene lights
    validate  the validator's checks
    render    images, cameras, the renderer, previews, labels
    plot      lobe plots
    explore   the web server of qelhost explore and its page
    cli       the commands and main

Run from the project's root (or give it as the argument); exits 1 and names
each include that goes up, 0 when there is none.
"""
import os
import re
import sys

ROOMS = ["platform", "core", "storage", "panel", "session", "scene", "validate", "render", "plot", "explore", "cli"]
LEVEL = {room: i for i, room in enumerate(ROOMS)}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def room_of(relative):
    """The room of a path below host/, or None for files outside every room."""
    first = relative.split("/", 1)[0]
    return first if first in LEVEL else None


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    host = os.path.join(root, "host")
    faults = []
    files = 0
    for folder, _, names in os.walk(host):
        for name in sorted(names):
            if not name.endswith((".cpp", ".h", ".inl")):
                continue
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, host).replace(os.sep, "/")
            own = room_of(relative)
            if own is None:
                faults.append("%s: a file outside every room of host/" % relative)
                continue
            files += 1
            with open(path, encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = room_of(m.group(1))
                    if target is not None and LEVEL[target] > LEVEL[own]:
                        faults.append("host/%s:%d: the %s room includes %s, from the %s room above it"
                                      % (relative, number, own, m.group(1), target))
    for fault in faults:
        print(fault)
    print("%d files of host/ in %d rooms: %s" % (files, len(ROOMS),
                                                 "%d includes go up" % len(faults) if faults else "every include goes down"))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
