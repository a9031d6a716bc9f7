#!/usr/bin/env python3
"""Lists the places in the client's libraries that write past the log.

Every line the program writes goes through foundation/Log.h: it is written
whole under a lock (lines of several threads never interleave) and its level
decides whether QUELORA_LOG shows it. A write straight to standard error or
standard output (stdio, iostreams, perror, GLib's print functions, the file
descriptors) bypasses both. Comments and string literals are not read.

Usage: direct-output.py [SOURCE_ROOT] [--allow FILE]
Prints one line per write and exits 1 when there is any outside the allowed
files. The allow file lists paths ("folder/File.cpp", # comments) whose
writes are meant: the log itself and the program's own usage text and
start-up check verdict. A listed file that no longer writes fails too, so the
list only ever shrinks.
"""

import argparse
import pathlib
import re
import sys

# The folders of the client's libraries (as tools/include-circles.py).
SOURCE_FOLDERS = ("foundation", "render", "netsdk", "objectpath", "engine",
                  "audio", "objects", "world", "webrenderer", "frontend")
SUFFIXES = (".cpp", ".c", ".h", ".hpp")

DIRECT = re.compile(
    r"\bstd::(?:cerr|cout|clog)\b"
    r"|\b(?:stderr|stdout|STDERR_FILENO|STDOUT_FILENO)\b"
    r"|(?<![\w.>])(?:std::)?(?:printf|vprintf|puts|putchar|perror)\s*\("
    r"|\bg_(?:print|printerr|message|warning|critical|info|debug)\s*\(")

# Comments, then string and character literals (raw strings first).
CODE_NOISE = re.compile(
    r'//[^\n]*|/\*.*?\*/|R"([^(\s]*)\(.*?\)\1"|"(?:[^"\\\n]|\\.)*"|\'(?:[^\'\\\n]|\\.)*\'',
    re.DOTALL)


def blank(match):
    """The match with everything but its line ends blanked, so that line
    numbers stay right."""
    return re.sub(r"[^\n]", " ", match.group(0))


def direct_writes(text):
    """(line number, line) of each write past the log in one file's text."""
    code = CODE_NOISE.sub(blank, text)
    lines = text.splitlines()
    found = []
    for number, line in enumerate(code.splitlines(), start=1):
        if DIRECT.search(line):
            found.append((number, lines[number - 1].strip()))
    return found


def scan(root):
    """Maps each file (path from root) that writes past the log to its writes."""
    writes = {}
    for folder in SOURCE_FOLDERS:
        base = root / folder
        if not base.is_dir():
            continue
        for path in sorted(base.rglob("*")):
            if path.suffix not in SUFFIXES or not path.is_file():
                continue
            found = direct_writes(path.read_text(encoding="utf-8", errors="replace"))
            if found:
                writes[path.relative_to(root).as_posix()] = found
    return writes


def read_allowed(path):
    allowed = set()
    for line in pathlib.Path(path).read_text(encoding="utf-8").splitlines():
        line = line.split("#", 1)[0].strip()
        if line:
            allowed.add(line)
    return allowed


def main(argv):
    parser = argparse.ArgumentParser(description="Lists writes past the program's log.")
    parser.add_argument("root", nargs="?", default=".", help="the source root")
    parser.add_argument("--allow", help="file of paths whose writes are meant")
    args = parser.parse_args(argv[1:])
    writes = scan(pathlib.Path(args.root))
    allowed = read_allowed(args.allow) if args.allow else set()
    failed = False
    for path, found in sorted(writes.items()):
        meant = path in allowed
        failed |= not meant
        for number, line in found:
            print(f"{path}:{number}: {line}{' (allowed)' if meant else ''}")
    for path in sorted(allowed - set(writes)):
        failed = True
        print(f"{path} no longer writes past the log: take it off {args.allow}")
    outside = [path for path in writes if path not in allowed]
    if outside:
        print(f"{len(outside)} file(s) write past the log (use foundation/Log.h)", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
