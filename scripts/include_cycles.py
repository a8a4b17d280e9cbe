#!/usr/bin/env python3
"""Finds include cycles among the project's own headers and sources.

A header and the source of the same name are one unit (Foo.h + Foo.cpp): a
cycle is a unit that, through the #include lines of its files, reaches
itself again. With --headers only the headers' own #include lines count.
Prints every cycle found; exit code 1 when there is one.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DIRS = ["include", "src"]
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def unit_of(path):
    rel = os.path.relpath(path, ROOT)
    parts = rel.split(os.sep)
    # include/ui/Foo.h and src/ui/Foo.cpp name the same unit "ui/Foo".
    if parts[0] in DIRS:
        parts = parts[1:]
    return os.path.splitext("/".join(parts))[0]


def main():
    files = {}
    for d in DIRS:
        for base, _, names in os.walk(os.path.join(ROOT, d)):
            for name in names:
                if name.endswith((".h", ".cpp")):
                    files[os.path.join(base, name)] = None
    headers = {}
    for path in files:
        if path.endswith(".h"):
            rel = os.path.relpath(path, ROOT).split(os.sep)
            headers.setdefault("/".join(rel[1:]), path)  # "ui/Foo.h" as included
            headers.setdefault(rel[-1], path)              # "Foo.h" beside it
    edges = {}
    only_headers = "--headers" in sys.argv[1:]
    for path in files:
        if only_headers and not path.endswith(".h"):
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        src = unit_of(path)
        for inc in INCLUDE.findall(text):
            target = headers.get(inc) or headers.get(os.path.normpath(os.path.join(
                os.path.relpath(os.path.dirname(path), ROOT).split(os.sep, 1)[-1], inc)))
            if not target:
                continue
            dst = unit_of(target)
            if dst != src:
                edges.setdefault(src, set()).add(dst)

    cycles = []
    state = {}
    stack = []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == 1:
                cycles.append(stack[stack.index(nxt):] + [nxt])
            elif nxt not in state:
                visit(nxt)
        stack.pop()
        state[node] = 2

    sys.setrecursionlimit(10000)
    for node in sorted(edges):
        if node not in state:
            visit(node)
    units = {unit_of(p) for p in files}
    for c in cycles:
        print("cycle: " + " -> ".join(c))
    print("%d units, %d include edges, %d cycles" % (len(units), sum(len(v) for v in edges.values()), len(cycles)))
    return 1 if cycles else 0


if __name__ == "__main__":
    sys.exit(main())
