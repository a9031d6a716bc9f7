"""What the tests of the source checkers under tools/ share: the checker
script loaded as a module, and small source trees planted in a folder."""

import importlib.util
import pathlib

TOOLS = pathlib.Path(__file__).resolve().parents[2] / "tools"


def load_checker(script, name):
    """tools/<script> as a module called name (the file name has dashes)."""
    spec = importlib.util.spec_from_file_location(name, TOOLS / script)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def plant(root, files):
    """Writes each {path from root: text} file, its folders made first."""
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
