#!/usr/bin/env python3
"""Lists include circles in the tree.

A source and its header count as one unit. A circle is a set of units that reach each other
through their includes ("a.cpp" includes "b.h" and "b.cpp" includes "a.h"): one of them should
speak through a small interface instead. Circles whose units sit in different folders are the
ones the layout forbids; with --all, circles inside one folder are listed too.

usage: tools/include_cycles/include_cycles.py [--all] [ROOT]
Exits 1 when a circle across folders is found.
"""
import os
import re
import sys
from collections import defaultdict

TOPS = ['app', 'service', 'media', 'platform', 'port', 'h264', 'tools', 'tests']
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def unit_graph(root):
    graph = defaultdict(set)
    for top in TOPS:
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in names:
                if not name.endswith(('.h', '.cpp')):
                    continue
                path = os.path.relpath(os.path.join(folder, name), root)
                with open(os.path.join(root, path), errors='replace') as source:
                    text = source.read()
                unit = path.rsplit('.', 1)[0]
                for target in INCLUDE.findall(text):
                    if os.path.exists(os.path.join(root, target)):
                        other = target.rsplit('.', 1)[0]
                        if other != unit:
                            graph[unit].add(other)
    return graph


def circles(graph):
    """Strongly connected sets of more than one unit (Tarjan, without recursion)."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = 0
    for start in list(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph.get(start, ()))))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph.get(child, ())))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                members = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    members.append(member)
                    if member == node:
                        break
                if len(members) > 1:
                    found.append(sorted(members))
    return found


def main(argv):
    args = [a for a in argv if a != '--all']
    if any(a in ('-h', '--help') for a in args):
        print(__doc__.strip())
        return 0
    root = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..')
    graph = unit_graph(root)
    across = 0
    for members in circles(graph):
        folders = {os.path.dirname(m) for m in members}
        if len(folders) > 1:
            across += 1
            print('across folders:', ' '.join(members))
        elif '--all' in argv:
            print('in', folders.pop() + ':', ' '.join(os.path.basename(m) for m in members))
    return 1 if across else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
