#!/usr/bin/env python3
"""The checker for writes past the program's log, on small planted trees:
what it finds, what it must pass over (comments, strings, the log's own
calls, names that only look alike), and how the allow list is held to what
is still there."""

import contextlib
import io
import pathlib
import sys
import tempfile
import unittest

from planted_trees import load_checker, plant

checker = load_checker("direct-output.py", "direct_output")


class DirectOutput(unittest.TestCase):
    # (what, text, line numbers found)
    CASES = [
        ("fprintf to standard error", 'void f() {\n    std::fprintf(stderr, "x %d\\n", 1);\n}\n', [2]),
        ("unqualified fprintf to standard output", 'fprintf(stdout, "x");\n', [1]),
        ("fputs and fwrite name the stream", 'std::fputs("x\\n", stderr);\nfwrite(b, 1, n, stderr);\n', [1, 2]),
        ("iostreams", 'std::cerr << "a";\nstd::cout << 1 << std::endl;\nstd::clog << 2;\n', [1, 2, 3]),
        ("printf, puts and perror", 'std::printf("a\\n");\nputs("b");\nperror("c");\nstd::putchar(10);\n',
         [1, 2, 3, 4]),
        ("a stream handed on as the default", 'Loader(std::ostream& errors = std::cerr);\n', [1]),
        ("GLib's printing", 'g_printerr("x");\ng_warning("y");\n', [1, 2]),
        ("the descriptor", 'write(STDERR_FILENO, "x", 1);\n', [1]),
        ("the log's own calls", 'LOG_WARNING("Texture Error: %s", why);\nzk::log::write(level, "%s", s);\n', []),
        ("formatting into memory", 'std::snprintf(b, n, "%d", 1);\nstd::vsnprintf(b, n, f, a);\n'
         'std::sprintf(b, "x");\nfmt.printf("x");\nout->printf("y");\n', []),
        ("comments", '// std::fprintf(stderr, ...) used to be here\n/* std::cerr << x;\n   puts(y); */\n', []),
        ("strings", 'const char* s = "std::cerr << stderr";\nchar c = \'"\';\nauto r = R"(printf("x"))";\n', []),
        ("names that only contain the words", 'int stderrCount = 0;\nbool my_stdout = false;\nvoid xputs();\n',
         []),
        ("a write after a block comment keeps its line", '/*\n\n*/ std::cerr << 1;\n', [3]),
    ]

    def test_writes(self):
        for what, text, lines in self.CASES:
            with self.subTest(what):
                self.assertEqual([n for n, _ in checker.direct_writes(text)], lines)

    def test_folders_scanned(self):
        with tempfile.TemporaryDirectory() as folder:
            root = pathlib.Path(folder)
            plant(root, {"render/gl4/A.cpp": 'std::cerr << 1;\n', "audio/B.h": 'puts("x");\n',
                         "tests/T.cpp": 'std::cerr << 1;\n', "tools/x/main.cpp": 'std::cout << 1;\n',
                         "objects/C.txt": 'std::cerr << 1;\n', "world/D.cpp": 'LOG_ERROR("x");\n'})
            self.assertEqual(sorted(checker.scan(root)), ["audio/B.h", "render/gl4/A.cpp"])

    def test_allow_list(self):
        tree = {"foundation/Log.cpp": 'std::fwrite(l, 1, n, stderr);\n',
                "frontend/gtk/program/main.cpp": 'std::cerr << "usage: quelora\\n";\n'}
        rows = [
            # (allow file, exit code)
            (None, 1),
            ("# the log\nfoundation/Log.cpp\nfrontend/gtk/program/main.cpp  # usage\n", 0),
            ("foundation/Log.cpp\n", 1),  # main.cpp is not allowed
            ("foundation/Log.cpp\nfrontend/gtk/program/main.cpp\nworld/Gone.cpp\n", 1),  # a stale entry fails
        ]
        for allow, code in rows:
            with self.subTest(allow), tempfile.TemporaryDirectory() as folder:
                root = pathlib.Path(folder)
                plant(root, tree)
                argv = ["direct-output.py", str(root)]
                if allow is not None:
                    (root / "allowed").write_text(allow)
                    argv += ["--allow", str(root / "allowed")]
                with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(io.StringIO()):
                    self.assertEqual(checker.main(argv), code)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=1)
