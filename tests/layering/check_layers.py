#!/usr/bin/env python3
"""Checks that no source file includes a layer above its own.

Each folder of the tree may include its own folder and the folders listed for it below; a
project include that falls outside that list (an include pointing upwards or sideways, e.g. one
node's folder into another's) is reported with the file and line, and the check fails.
Usage: check_layers.py SOURCE_DIR
"""
import os
import re
import sys

# Folder (prefix of a path relative to the source dir) -> the prefixes it may include besides
# its own. The most specific folder that matches a file applies.
ALLOWED = {
    "sdk/": ["xsi/"],
    "common/": ["xsi/"],
    "host/": ["xsi/", "common/"],
    "nodes/lanes/": ["xsi/", "common/"],
    "nodes/": ["xsi/", "common/", "host/", "nodes/lanes/"],
    "app/errors.h": [],
    "app/interrupts": ["app/errors.h"],
    "app/plugins/": ["xsi/", "app/errors.h"],
    "app/evaluation/": ["xsi/", "app/errors.h", "app/plugins/"],
    "app/formats/": ["xsi/", "app/errors.h", "app/plugins/", "app/evaluation/"],
    "simulate/scene/": ["xsi/", "common/", "app/"],
    "simulate/solver/": ["xsi/", "common/", "app/", "simulate/scene/"],
    "simulate/graph/": ["xsi/", "common/", "app/", "simulate/scene/", "simulate/solver/"],
    "simulate/output/": ["xsi/", "common/", "app/", "simulate/scene/", "simulate/solver/"],
    "simulate/": ["xsi/", "common/", "app/", "simulate/"],
    "wedge/": ["xsi/", "common/", "app/", "simulate/"],
    "quillmere/": ["xsi/", "common/", "app/", "simulate/", "wedge/"],
}
PROJECT = ("xsi/", "common/", "host/", "nodes/", "app/", "simulate/", "wedge/", "quillmere/")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def own_folder(path):
    """The most specific folder rule of `path`, and the folder a file may always include."""
    best = None
    for prefix in ALLOWED:
        if path.startswith(prefix) and (best is None or len(prefix) > len(best)):
            best = prefix
    if best is None:
        return None, None
    if best == "nodes/":  # each node folder is its own, and sees no other node's
        return best, "/".join(path.split("/")[:2]) + "/"
    if best.endswith(".h"):
        return best, best
    return best, os.path.dirname(path) + "/" if best == "simulate/" else best


def main():
    root = sys.argv[1]
    problems = []
    checked = 0
    for top in ("sdk", "common", "host", "nodes", "app", "simulate", "wedge", "quillmere"):
        for folder, _, files in os.walk(os.path.join(root, top)):
            for name in files:
                if not name.endswith((".h", ".cpp")):
                    continue
                full = os.path.join(folder, name)
                rel = os.path.relpath(full, root)
                if rel.startswith("sdk/include/"):
                    rel = "sdk/" + rel[len("sdk/include/"):]
                rule, own = own_folder(rel)
                if rule is None:
                    continue
                checked += 1
                with open(full, encoding="utf-8") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m or not m.group(1).startswith(PROJECT):
                            continue
                        target = m.group(1)
                        if target.startswith(own) or target == own:
                            continue
                        if rule == "simulate/" and target.startswith("simulate/"):
                            continue
                        if any(target.startswith(a) for a in ALLOWED[rule]):
                            continue
                        problems.append(f"{rel}:{number}: includes {target}, above or beside its layer")
    for p in problems:
        print(p)
    print(f"{checked} files checked, {len(problems)} includes out of layer")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
