#!/usr/bin/env python3
"""The skipped tests of a scripts/test run, from its reports.

Usage: test-summary.py RESULTS

RESULTS holds, per tree, TREE/<ctest test>.xml (each GoogleTest program's
report, named after the CTest test that ran it) and TREE.ctest.txt (CTest's
output). Prints the tests that were skipped in a run meant to run them,
then, apart, each run made to skip: a GUI program's run without a display
(<program>_without_display), where every test that needs the display skips
by design, is one line with its count, not a list of tests that did run in
the program's real run.
"""

import pathlib
import sys
import xml.etree.ElementTree as ET

# The CTest tests that run a GUI test program without its display
# (tests/frontend/gtk/CMakeLists.txt).
WITHOUT_DISPLAY = "_without_display"


def skipped_cases(report):
    """(name, why) of each skipped case in a GoogleTest XML report, and the
    number of cases in it; None for a report that cannot be read (a program
    that ended before writing it whole: CTest reports that failure)."""
    try:
        root = ET.parse(report).getroot()
    except ET.ParseError:
        return None
    cases = list(root.iter("testcase"))
    skipped = []
    for case in cases:
        skip = case.find("skipped")
        if skip is not None or case.get("result") == "skipped":
            why = " ".join(((skip.get("message") if skip is not None else "") or "").split())
            skipped.append((f"{case.get('classname')}.{case.get('name')}", why))
    return skipped, len(cases)


def summary(results):
    """The lines of the two lists: (skipped tests, runs made to skip)."""
    skipped, by_design = [], []
    for report in sorted(results.glob("*/*.xml")):
        tree, test = report.parent.name, report.stem
        read = skipped_cases(report)
        if read is None:
            continue
        cases, total = read
        if test.endswith(WITHOUT_DISPLAY):
            counted = f"its {total} tests" if len(cases) == total else f"{len(cases)} of its {total} tests"
            by_design.append(f"  {tree}: {test}: {counted} skipped, as a run without a display does")
            continue
        skipped += [f"  {tree}: {name}: {why}".rstrip() for name, why in cases]
    for ctest_log in sorted(results.glob("*.ctest.txt")):
        tree = ctest_log.name[: -len(".ctest.txt")]
        for line in ctest_log.read_text(errors="replace").splitlines():
            if "***Skipped" in line or "***Not Run" in line:
                skipped.append(f"  {tree}: {line.strip()}")
    return skipped, by_design


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    skipped, by_design = summary(pathlib.Path(sys.argv[1]))
    print("== skipped tests")
    print("\n".join(skipped) if skipped else "  none")
    if by_design:
        print()
        print("== runs without a display (their skips are what they are for)")
        print("\n".join(by_design))


if __name__ == "__main__":
    main()
