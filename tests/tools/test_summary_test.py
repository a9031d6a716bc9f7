#!/usr/bin/env python3
"""The summary of a scripts/test run (tools/test-summary.py) on planted
reports: what counts as skipped, and a GUI program's run without a display
kept apart as one line. Given a test program built with the tests' main
(report_sample), also that two runs of one program at once, as CTest runs a
GUI program and its run without a display, keep a report each.

Usage: test_summary_test.py [REPORT_SAMPLE]
"""

import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

from planted_trees import load_checker, plant

summary_tool = load_checker("test-summary.py", "test_summary")
SAMPLE = sys.argv[1] if len(sys.argv) > 1 else None


def report(*cases):
    """A GoogleTest XML report of (name, skip message or None) cases."""
    rows = []
    for name, skip in cases:
        if skip is None:
            rows.append(f'<testcase name="{name}" result="completed" classname="Suite"/>')
        else:
            rows.append(f'<testcase name="{name}" result="skipped" classname="Suite">'
                        f'<skipped message="{skip}"/></testcase>')
    return f'<?xml version="1.0"?>\n<testsuites><testsuite name="Suite">{"".join(rows)}</testsuite></testsuites>\n'


class Summary(unittest.TestCase):
    def test_lists(self):
        with tempfile.TemporaryDirectory() as folder:
            root = pathlib.Path(folder)
            plant(root, {
                # A real run: its skip is listed.
                "build/audio_test.xml": report(("plays", None), ("needs_device", "needs a sound&#x0A;device")),
                # A GUI program's real run and its run without a display:
                # only the count of the second, on a line of its own.
                "build/frontend_gui_test.xml": report(("opens", None), ("closes", None)),
                "build/frontend_gui_test_without_display.xml": report(("opens", "needs an X display"),
                                                                      ("closes", "needs an X display")),
                "build-asan/frontend_view_test_without_display.xml": report(("draws", "needs an X display"),
                                                                           ("parses", None)),
                # A program that ended before writing its report whole.
                "build/broken_test.xml": '<?xml version="1.0"?>\n<testsuites><testsuite',
                "build.ctest.txt": "  1/9 Test  #4: debian_package ...***Skipped   0.02 sec\n"
                                   "  2/9 Test  #5: desktop_entry ....   Passed    0.10 sec\n",
            })
            skipped, by_design = summary_tool.summary(root)
        self.assertEqual(skipped, [
            "  build: Suite.needs_device: needs a sound device",
            "  build: 1/9 Test  #4: debian_package ...***Skipped   0.02 sec",
        ])
        self.assertEqual(by_design, [
            "  build: frontend_gui_test_without_display: its 2 tests skipped, as a run without a display does",
            "  build-asan: frontend_view_test_without_display: 1 of its 2 tests skipped, "
            "as a run without a display does",
        ])

    def test_nothing_skipped(self):
        with tempfile.TemporaryDirectory() as folder:
            root = pathlib.Path(folder)
            plant(root, {"build/a_test.xml": report(("a", None))})
            self.assertEqual(summary_tool.summary(root), ([], []))


@unittest.skipIf(SAMPLE is None, "needs the report_sample program")
class TwoRunsOfOneProgram(unittest.TestCase):
    def test_each_run_keeps_its_report(self):
        with tempfile.TemporaryDirectory() as folder:
            root = pathlib.Path(folder)
            base = {k: v for k, v in os.environ.items() if k not in ("CI", "DISPLAY", "WAYLAND_DISPLAY")}
            base["GTEST_OUTPUT"] = f"xml:{root / 'build'}/"
            runs = {
                # The real run (a display named is all the sample asks for).
                "report_sample": dict(base, DISPLAY=":99", QUELORA_TEST_NAME="report_sample"),
                "report_sample_without_display": dict(base, QUELORA_TEST_NAME="report_sample_without_display"),
            }
            # Both at once, as CTest runs them: GoogleTest alone would give
            # both the program's one report name.
            started = [subprocess.Popen([SAMPLE], env=env, stdout=subprocess.DEVNULL) for env in runs.values()]
            self.assertEqual([run.wait() for run in started], [0, 0])
            self.assertEqual(sorted(p.name for p in (root / "build").iterdir()),
                             sorted(f"{name}.xml" for name in runs))
            self.assertEqual(summary_tool.summary(root), ([], [
                "  build: report_sample_without_display: 1 of its 3 tests skipped, as a run without a display does",
            ]))

    def test_a_named_report_file_is_kept(self):
        # A report asked for by file name stays where it was asked for.
        with tempfile.TemporaryDirectory() as folder:
            target = pathlib.Path(folder) / "mine.xml"
            env = dict(os.environ, GTEST_OUTPUT=f"xml:{target}", QUELORA_TEST_NAME="report_sample")
            subprocess.run([SAMPLE], env=env, stdout=subprocess.DEVNULL, check=True)
            self.assertEqual([p.name for p in pathlib.Path(folder).iterdir()], ["mine.xml"])


@unittest.skipIf(SAMPLE is None, "needs the report_sample program")
class TheTestsMainReadsItsFlags(unittest.TestCase):
    def run_sample(self, *flags):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("GTEST_", "GMOCK_"))}
        return subprocess.run([SAMPLE, *flags], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True, check=True).stdout

    def test_googletest_and_googlemock_flags(self):
        warning = "Uninteresting mock function call"
        # (flags, tests run, GoogleMock's warning shown)
        cases = [
            ([], 3, True),
            (["--gtest_filter=ReportSample.CallsAMock*"], 1, True),
            (["--gtest_filter=ReportSample.CallsAMock*", "--gmock_verbose=error"], 1, False),
            (["--gmock_verbose=error"], 3, False),
        ]
        for flags, tests, warned in cases:
            output = self.run_sample(*flags)
            self.assertIn(f"{tests} test{'s' if tests > 1 else ''} from 1 test suite ran", output, flags)
            self.assertEqual(warning in output, warned, flags)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=1)
