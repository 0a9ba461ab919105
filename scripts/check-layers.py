#!/usr/bin/env python3
"""Checks that core's folders include each other only downwards.

    scripts/check-layers.py [CORE_DIR]     (default: core/ of this repository)

Each folder of core belongs to one layer of LAYERS below. A file may include headers of
its own folder, of the other folders of its layer and of the layers below it; never of a
layer above. Two folders of one layer include each other in one direction at most. A
folder that is not in the list fails too, so a new folder gets its place here first.

Every offending include is printed as "path:line: ..." (path relative to the parent of
CORE_DIR, so "core/net/probe.cpp:5"); the exit status is 1 when there is any, else 0.
"""

import collections
import pathlib
import re
import sys

# Bottom to top.
LAYERS = [
    ("util", "text"),  # helpers without product knowledge
    ("ports",),  # the platform interfaces and the plain data they take and give
    ("process",),  # running programs over the process port: captured, quiet, streamed, detached
    ("http",),  # addresses, proxy choice and the HTTP policy over the network port
    ("model",),  # server status, install parameters, tray menu model, shared state
    ("context",),  # what every service and flow works with (AppContext)
    ("wsl", "server", "install", "net", "telemetry", "system"),  # the services
    ("lifecycle",),  # the flows: start-up, install and start, uninstall, exit
    ("app", "commands", "tray"),  # the App, the page's commands, the tray's actions
]

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]core/([^/">]+)/([^">]+)[">]')
SOURCE_SUFFIXES = {".hpp", ".cpp", ".h", ".in"}


def layer_of():
    index = {}
    for level, folders in enumerate(LAYERS):
        for folder in folders:
            index[folder] = level
    return index


def check(core_dir):
    """Returns (problems, files checked, includes between folders)."""
    core_dir = pathlib.Path(core_dir)
    shown_root = core_dir.resolve().parent
    layers = layer_of()
    problems = []
    files = 0
    crossing = 0
    # (from folder, to folder) -> ["path:line: core/to/header", ...]
    edges = collections.defaultdict(list)

    def shown(path):
        return path.resolve().relative_to(shown_root).as_posix()

    for folder in sorted(p for p in core_dir.iterdir() if p.is_dir()):
        sources = sorted(p for p in folder.rglob("*") if p.is_file() and p.suffix in SOURCE_SUFFIXES)
        if not sources:
            continue
        if folder.name not in layers:
            problems.append(f"{shown(folder)}: folder has no layer in scripts/check-layers.py")
            continue
        for path in sources:
            files += 1
            with open(path, encoding="utf-8", errors="replace") as text:
                for number, line in enumerate(text, 1):
                    match = INCLUDE.match(line)
                    if not match or match.group(1) == folder.name:
                        continue
                    target = match.group(1)
                    header = f"core/{target}/{match.group(2)}"
                    where = f"{shown(path)}:{number}"
                    crossing += 1
                    if target not in layers:
                        problems.append(f"{where}: includes {header}: folder '{target}' has no layer")
                    elif layers[target] > layers[folder.name]:
                        problems.append(
                            f"{where}: includes {header}: '{target}' is above '{folder.name}'"
                        )
                    else:
                        edges[(folder.name, target)].append(f"{where}: includes {header}")

    for (source, target), places in sorted(edges.items()):
        if source < target and (target, source) in edges:
            for place in places + edges[(target, source)]:
                problems.append(f"{place}: '{source}' and '{target}' include each other")
    return problems, files, crossing


def main(argv):
    if len(argv) > 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    core_dir = pathlib.Path(argv[1]) if len(argv) == 2 else pathlib.Path(__file__).resolve().parent.parent / "core"
    if not core_dir.is_dir():
        print(f"check-layers: {core_dir} is not a folder", file=sys.stderr)
        return 2
    problems, files, crossing = check(core_dir)
    for problem in problems:
        print(problem)
    if problems:
        print(f"check-layers: {len(problems)} include(s) against the layer order", file=sys.stderr)
        return 1
    print(f"check-layers: {files} files, {crossing} includes between folders, all downwards")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
