#!/usr/bin/env python3
"""Fails when a static library of the build links, directly or through other targets of the
build, a library that links it back. Reads the graph cmake/QorLinkGraph.cmake writes."""

import sys


def read_graph(path):
    types, edges, current = {}, {}, None
    with open(path, encoding="utf-8") as graph:
        for line in graph:
            line = line.rstrip("\n")
            if line.startswith("  -> "):
                edges[current].append(line[5:])
            elif line:
                current, kind = line.rsplit(" ", 1)
                types[current] = kind
                edges[current] = []
    # Only targets of this build count: imported and system libraries end a path.
    return types, {name: [t for t in links if t in types] for name, links in edges.items()}


def strongly_connected(edges):
    """Tarjan's algorithm, iterative: the components of more than one node, or with a self-link."""
    index, low, on_stack, stack, found, counter = {}, {}, set(), [], [], [0]
    for root in edges:
        if root in index:
            continue
        work = [(root, iter(edges[root]))]
        index[root] = low[root] = counter[0]
        counter[0] += 1
        stack.append(root)
        on_stack.add(root)
        while work:
            node, children = work[-1]
            child = next(children, None)
            if child is not None:
                if child not in index:
                    index[child] = low[child] = counter[0]
                    counter[0] += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(edges[child])))
                elif child in on_stack:
                    low[node] = min(low[node], index[child])
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1 or node in edges[node]:
                    found.append(sorted(component))
    return found


def main():
    if len(sys.argv) != 2:
        print("usage: check_link_cycles.py GRAPH", file=sys.stderr)
        return 2
    types, edges = read_graph(sys.argv[1])
    if not types:
        print(f"{sys.argv[1]}: no targets", file=sys.stderr)
        return 1
    cycles = [c for c in strongly_connected(edges)
              if any(types[name] == "STATIC_LIBRARY" for name in c)]
    for cycle in cycles:
        print("static libraries that link each other: " + ", ".join(cycle))
    if not cycles:
        print(f"{len(types)} targets, no cycle")
    return 1 if cycles else 0


if __name__ == "__main__":
    sys.exit(main())
