#!/usr/bin/env python3
"""Reads the include lines of quenvar-render's rooms and fails on an include from a lower room
into a higher one, or on a circle between components (a header and its source file are one
component: Source.h and Source.cpp).

    scripts/check-layering.py [--graph]

The rooms, lowest first, are the order below; the plug-in's own sources (source/) sit beneath
them all. --graph prints which room includes which."""

import re
import sys
from pathlib import Path

ROOMS = ["base", "metadata", "input", "output", "dsp", "render", "report", "command-line"]

top = Path(__file__).resolve().parent.parent
tool = top / "tools" / "quenvar-render"
include_line = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def room_of(relative):
    first = relative.split("/", 1)[0]
    return first if first in ROOMS else None


def main():
    problems = []
    edges = {}
    room_edges = set()

    stray = [p.name for p in tool.iterdir() if p.is_file() and p.name != "CMakeLists.txt"]
    if stray:
        problems.append("source files in the tool's top folder: " + ", ".join(sorted(stray)))

    for path in sorted(tool.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        name = path.relative_to(tool).as_posix()
        here = room_of(name)
        if here is None:
            problems.append(f"{name}: not in a room")
            continue
        component = name.rsplit(".", 1)[0]
        edges.setdefault(component, [])
        for included in include_line.findall(path.read_text(encoding="utf-8")):
            there = room_of(included)
            if there is None:
                continue  # the plug-in's sources, the hosting library, the framework
            if ROOMS.index(there) > ROOMS.index(here):
                problems.append(f"{name} ({here}) includes {included} from the higher room {there}")
            if there != here:
                room_edges.add((here, there))
            target = included.rsplit(".", 1)[0]
            if target != component:
                edges[component].append(target)

    # Circles between files: a depth-first walk that meets a file still on its path.
    state = {}

    def visit(name, path):
        state[name] = "open"
        for included in edges.get(name, []):
            if state.get(included) == "open":
                circle = path[path.index(included):] + [included]
                problems.append("circle: " + " -> ".join(circle))
            elif included not in state:
                visit(included, path + [included])
        state[name] = "done"

    for name in edges:
        if name not in state:
            visit(name, [name])

    if "--graph" in sys.argv:
        for here in ROOMS:
            below = sorted({there for (h, there) in room_edges if h == here}, key=ROOMS.index)
            print(f"{here}: {', '.join(below) if below else '(nothing)'}")

    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
