#!/usr/bin/env python3
"""Lists the units of the client's source folders that include each other.

A unit is a header and its source file of the same name (Foo.h + Foo.cpp, or
either alone). Unit A depends on unit B when A.h or A.cpp includes B.h. Two
units that depend on each other cannot be read, built or tested one without
the other, so every such pair is a fault: the lower one should reach the
upper one through a narrow interface or a callback instead.

Usage: include-circles.py [SOURCE_ROOT] [--allow FILE]
Prints one line per mutual pair and exits 1 when there is any, 0 otherwise.
With --allow, the pairs FILE lists ("a <-> b" per line, # comments) are
circles still waiting to be taken apart: they are reported but tolerated,
and a listed pair that is gone fails too, so the list only ever shrinks.
"""

import argparse
import pathlib
import re
import sys

# The folders of the client's libraries; tests, benchmarks and tools are left
# out since they include what they exercise, never the other way round.
SOURCE_FOLDERS = ("foundation", "render", "netsdk", "objectpath", "engine",
                  "audio", "objects", "world", "webrenderer", "frontend")
SOURCE_SUFFIXES = (".cpp", ".c")
HEADER_SUFFIXES = (".h", ".hpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def unit_of(path):
    """The unit a file belongs to: its path from the root without suffix."""
    return path.with_suffix("").as_posix()


def resolve(root, including, name):
    """The included file, relative to root: code names headers by their path
    from the source root; a name not found there is taken beside the file."""
    for candidate in (root / name, root / including.parent / name):
        if candidate.is_file():
            try:
                return candidate.resolve().relative_to(root.resolve())
            except ValueError:  # a link out of the tree: not one of our units
                return None
    return None


def unit_dependencies(root):
    """Maps each unit to the set of other units whose header it includes."""
    deps = {}
    for folder in SOURCE_FOLDERS:
        base = root / folder
        if not base.is_dir():
            continue
        for path in sorted(base.rglob("*")):
            if path.suffix not in SOURCE_SUFFIXES + HEADER_SUFFIXES or not path.is_file():
                continue
            rel = path.relative_to(root)
            unit = unit_of(rel)
            uses = deps.setdefault(unit, set())
            text = path.read_text(encoding="utf-8", errors="replace")
            for name in INCLUDE.findall(text):
                target = resolve(root, rel, name)
                if target is None or target.suffix not in HEADER_SUFFIXES:
                    continue
                other = unit_of(target)
                if other != unit:
                    uses.add(other)
    return deps


def mutual_pairs(deps):
    """Every pair of units each of which includes the other's header, sorted."""
    pairs = set()
    for unit, uses in deps.items():
        for other in uses:
            if unit in deps.get(other, ()):
                pairs.add(tuple(sorted((unit, other))))
    return sorted(pairs)


def read_allowed(path):
    """The pairs of an allow file, each sorted like mutual_pairs' output."""
    allowed = set()
    for line in pathlib.Path(path).read_text(encoding="utf-8").splitlines():
        line = line.split("#", 1)[0].strip()
        if line:
            parts = [part.strip() for part in line.split("<->")]
            if len(parts) != 2 or not all(parts):
                sys.exit(f"{path}: not a pair of units: {line}")
            allowed.add(tuple(sorted(parts)))
    return allowed


def main(argv):
    parser = argparse.ArgumentParser(description="Lists units that include each other.")
    parser.add_argument("root", nargs="?", default=".", help="the source root")
    parser.add_argument("--allow", help="file of pairs still tolerated")
    args = parser.parse_args(argv[1:])
    pairs = mutual_pairs(unit_dependencies(pathlib.Path(args.root)))
    allowed = read_allowed(args.allow) if args.allow else set()
    failed = False
    for first, second in pairs:
        tolerated = (first, second) in allowed
        failed |= not tolerated
        print(f"{first} <-> {second}{' (allowed for now)' if tolerated else ''}")
    for first, second in sorted(allowed - set(pairs)):
        failed = True
        print(f"{first} <-> {second} no longer include each other: take the pair off {args.allow}")
    new_pairs = len([pair for pair in pairs if pair not in allowed])
    if new_pairs:
        print(f"{new_pairs} pair(s) of units include each other", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
