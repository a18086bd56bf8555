#!/usr/bin/env python3
"""The layering of the source tree, lowest layer first, and its check.

A file may include files of its own layer and of the layers below it, never of one above, and
no header includes itself through others (an include cycle).
  check_layers.py [ROOT]      check every source file under ROOT (default: the checkout);
                              exit 1 naming each file and include that points upward,
                              and each include cycle
  check_layers.py --areas     the folders CMake adds, in layer order
tests/, fuzz/, bench/ and tools sit outside the layering: they may include anything.
"""
import os
import re
import sys

# Lowest first. The simulator's tower, then the debugger's; the wire protocol of the debug
# connection sits in debug/zumo, which the export layer's server and the debugger's client both
# stand on, so that the simulator includes nothing of the debugger. The caches stand on
# their engine, which uses the far-atomic executor's attribute blocks; neither the interconnect nor
# the processor-side cache includes the other. A file at cache/'s top may include any of them.
LAYERS = [
    "framework",
    "fp",
    "loaders",
    "trace",
    "debug/vantor",
    "debug/zumo",
    "bus",
    "outside/qel_singleton_registry",
    "outside/hobframework",
    "gen/simcontrol",
    "outside/qelctmodel",
    "peripherals",
    "cache/far_atomic",
    "cache/engine",
    "cache/interconnect",
    "cache/pv_cache",
    "cache",
    "gen/platform",
    "plugins/trace",
    "ZumoTools/Vistrel/GUI/connection",
    "ZumoTools/Vistrel/GUI/core",
    "GUI/utils",
    "GUI/QoWindowFrameWork",
    "ZumoTools/Vistrel/evaluator",
    "ZumoTools/Vistrel/GUI",
]

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_of(path):
    """Index of the layer a repository-relative path belongs to, or None."""
    best = None
    for i, layer in enumerate(LAYERS):
        if path == layer or path.startswith(layer + "/"):
            if best is None or len(layer) > len(LAYERS[best]):
                best = i
    return best


def cycles(root, includes):
    """Each include cycle among the files, once, as the list of its files from its first."""
    found, state = [], {}

    def visit(path, trail):
        state[path] = "open"
        trail.append(path)
        for target in includes.get(path, ()):
            if state.get(target) == "open":
                found.append(trail[trail.index(target):] + [target])
            elif target not in state and os.path.isfile(os.path.join(root, target)):
                visit(target, trail)
        trail.pop()
        state[path] = "done"

    for path in sorted(includes):
        if path not in state:
            visit(path, [])
    return found


def check(root):
    faults = []
    includes = {}
    for layer in LAYERS:
        top = os.path.join(root, layer)
        for folder, dirs, files in os.walk(top):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.relpath(os.path.join(folder, name), root)
                own = layer_of(path)
                if own is None or LAYERS[own] != layer:
                    continue  # a deeper layer's file, checked under its own layer
                with open(os.path.join(root, path), errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = m.group(1)
                        includes.setdefault(path, []).append(target)
                        there = layer_of(target)
                        if there is not None and there > own:
                            faults.append(f"{path}:{number}: includes {target} "
                                          f"({LAYERS[there]} is above {LAYERS[own]})")
    for cycle in cycles(root, includes):
        faults.append("include cycle: " + " -> ".join(cycle))
    return faults


def cmake_areas(root):
    """Folders with a CMakeLists.txt that hold the layers, each once, in layer order."""
    seen = []
    for layer in LAYERS:
        folder = layer
        while folder and not os.path.exists(os.path.join(root, folder, "CMakeLists.txt")):
            folder = os.path.dirname(folder)
        # A folder whose parent folder's CMakeLists.txt is already listed comes in through it.
        if folder and not any(folder == s or folder.startswith(s + "/") for s in seen):
            seen.append(folder)
    return seen


def main(argv):
    default_root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if len(argv) > 1 and argv[1] == "--areas":
        root = argv[2] if len(argv) > 2 else default_root
        print(";".join(cmake_areas(root)), end="")
        return 0
    root = argv[1] if len(argv) > 1 else default_root
    faults = check(root)
    for fault in faults:
        print(f"layering: {fault}", file=sys.stderr)
    if faults:
        print(f"layering: {len(faults)} include(s) point up the layer order or close a cycle "
              "(scripts/check_layers.py)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
