#!/usr/bin/env python3
"""The include-circle checker on small planted trees: which pairs it reports,
which it must not, and how the allow list is held to what is still there."""

import pathlib
import sys
import tempfile
import unittest

from planted_trees import load_checker, plant

checker = load_checker("include-circles.py", "include_circles")


class IncludeCircles(unittest.TestCase):
    CASES = [
        # (what, files, expected pairs)
        ("sources include each other's headers",
         {"objects/A.h": "", "objects/A.cpp": '#include "objects/B.h"\n',
          "objects/B.h": "", "objects/B.cpp": '#include "objects/A.h"\n'},
         [("objects/A", "objects/B")]),
        ("a header includes back",
         {"engine/A.h": '#include "engine/B.h"\n', "engine/B.h": "", "engine/B.cpp": '#include "engine/A.h"\n'},
         [("engine/A", "engine/B")]),
        ("across folders",
         {"objects/A.cpp": '#include "world/W.h"\n', "objects/A.h": "",
          "world/W.h": '#include "objects/A.h"\n'},
         [("objects/A", "world/W")]),
        ("a name found beside the including file",
         {"render/A.h": '#include "B.h"\n', "render/B.h": "", "render/B.cpp": '#include "render/A.h"\n'},
         [("render/A", "render/B")]),
        ("one way only",
         {"objects/A.cpp": '#include "objects/B.h"\n', "objects/A.h": "", "objects/B.h": ""},
         []),
        ("a unit including its own header",
         {"objects/A.h": "", "objects/A.cpp": '#include "objects/A.h"\n'},
         []),
        ("system headers and files outside the source folders",
         {"objects/A.cpp": '#include <objects/B.h>\n', "objects/B.h": '#include "tests/A.h"\n',
          "tests/A.h": '#include "objects/B.h"\n'},
         []),
    ]

    def test_pairs(self):
        for what, files, expected in self.CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                root = pathlib.Path(folder)
                plant(root, files)
                self.assertEqual(checker.mutual_pairs(checker.unit_dependencies(root)), expected)

    def test_allow_list(self):
        circle = {"objects/A.h": "", "objects/A.cpp": '#include "objects/B.h"\n',
                  "objects/B.h": "", "objects/B.cpp": '#include "objects/A.h"\n'}
        rows = [
            # (allow file, exit code)
            (None, 1),
            ("# tolerated\nobjects/B <-> objects/A\n", 0),
            ("objects/A <-> objects/B\nobjects/C <-> objects/D\n", 1),  # a stale entry fails
        ]
        for allow, code in rows:
            with self.subTest(allow), tempfile.TemporaryDirectory() as folder:
                root = pathlib.Path(folder)
                plant(root, circle)
                argv = ["include-circles.py", str(root)]
                if allow is not None:
                    (root / "allowed").write_text(allow)
                    argv += ["--allow", str(root / "allowed")]
                self.assertEqual(checker.main(argv), code)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=1)
