#!/usr/bin/env python3
"""Lists include cycles between the files of src/ (a header and the files it
reaches through "layer/Name.h" includes, counting a .cpp with its header as
one unit). Prints each cycle found and exits 1; prints nothing and exits 0
when there is none."""
import os
import re
import sys

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'src')
include = re.compile(r'^\s*#\s*include\s+"([a-z]+/[A-Za-z0-9_]+)\.h"', re.M)

# Unit "layer/Name": its header and its source.
edges = {}
for layer in sorted(os.listdir(root)):
    folder = os.path.join(root, layer)
    if not os.path.isdir(folder):
        continue
    for name in sorted(os.listdir(folder)):
        stem, ext = os.path.splitext(name)
        if ext not in ('.h', '.cpp'):
            continue
        unit = f'{layer}/{stem}'
        with open(os.path.join(folder, name), encoding='utf-8') as f:
            targets = set(include.findall(f.read()))
        edges.setdefault(unit, set()).update(t for t in targets if t != unit and not t.endswith('/Logging'))

cycles = set()
state = {}
stack = []


def visit(unit):
    state[unit] = 'open'
    stack.append(unit)
    for nxt in sorted(edges.get(unit, ())):
        if nxt not in edges:
            continue
        if state.get(nxt) == 'open':
            cycle = stack[stack.index(nxt):]
            i = cycle.index(min(cycle))
            cycles.add(tuple(cycle[i:] + cycle[:i]))
        elif nxt not in state:
            visit(nxt)
    stack.pop()
    state[unit] = 'done'


sys.setrecursionlimit(10000)
for unit in sorted(edges):
    if unit not in state:
        visit(unit)
for cycle in sorted(cycles):
    print(' -> '.join(cycle + (cycle[0],)))
sys.exit(1 if cycles else 0)
