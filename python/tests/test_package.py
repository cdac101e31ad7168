"""The package as a user meets it: its names, its documentation, held to the
header, its type hints as tools read them at run time, and `python3 -m
mouse_jiggler`."""

import inspect
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest
from typing import Any, get_type_hints

import mouse_jiggler
from mouse_jiggler import Jiggler, Status

from . import header

# The methods that take the options, and the public methods and properties.
OPTION_TAKERS = ("start", "nudge_now", "running")
PUBLIC = ("start", "stop", "running", "nudge_now", "status", "idle_ms", "last_error", "version")


def package_environment(**env: str) -> dict[str, str]:
    """The environment of a fresh interpreter that imports this same package,
    with no library named, plus env."""
    clean = {k: v for k, v in os.environ.items()
             if k not in ("MOUSE_JIGGLER_LIBRARY", "LD_LIBRARY_PATH", "PYTHONUNBUFFERED")}
    clean.update(env)
    source = os.path.dirname(os.path.dirname(os.path.abspath(mouse_jiggler.__file__)))
    clean["PYTHONPATH"] = source
    return clean


def in_python(text: str) -> str:
    """A value as the header writes it, in Python's spelling."""
    return re.sub(r"\b(true|false)\b", lambda m: m.group(1).capitalize(), text)


class NamesTest(unittest.TestCase):
    def test_a_star_import_brings_the_public_names_only(self):
        names: dict[str, Any] = {}
        exec("from mouse_jiggler import *", names)
        names.pop("__builtins__")
        # Not __version__, which would overwrite the importer's own.
        self.assertEqual(sorted(names), ["Jiggler", "LibraryLoadError", "MouseJigglerError",
                                         "OptionsError", "Status", "load_library"])


class DocstringsTest(unittest.TestCase):
    """help(mouse_jiggler) tells what the header tells."""

    def setUp(self):
        self.header = header.load()

    def test_the_option_takers_give_each_option_its_range_and_default(self):
        for method in OPTION_TAKERS:
            doc = inspect.getdoc(getattr(Jiggler, method)) or ""
            for option in self.header.options:
                with self.subTest(method=method, option=option.key):
                    line = (f"{option.key}: {in_python(option.range)} "
                            f"(default {in_python(option.default)})")
                    self.assertRegex(doc, rf"(?m)^\s+{re.escape(line)}:",
                                     f"{self.header.path} has {option}")

    def test_status_lists_the_members_in_order(self):
        members = self.header.status_members
        self.assertEqual(list(get_type_hints(Status)), members, self.header.path)
        # From 3.13 on the compiler strips the docstrings' indentation.
        documented = re.findall(r"(?m)^(\w+): \S", inspect.getdoc(Status) or "")
        self.assertEqual(documented, members, self.header.path)

    def test_each_public_method_says_what_it_returns_and_raises(self):
        for name in PUBLIC:
            with self.subTest(name=name):
                doc = inspect.getdoc(getattr(Jiggler, name)) or ""
                self.assertRegex(doc, r"(?m)^Returns:\n\s+\S")
                self.assertRegex(doc, r"(?m)^Raises:\n\s+\S")


# Reads the hints of every public name, of the public methods and properties
# of each class (dunders included), and of the package's classes that those
# return, as typing.get_type_hints() does for a documentation tool or a
# run-time checker; prints what failed and what status() returns.
READ_HINTS = r"""
import json, typing
import mouse_jiggler

# status() first, before anything has asked the module for Status.
try:
    r = typing.get_type_hints(mouse_jiggler.Jiggler.status)["return"]
    status_return = {
        "is_Status": r is mouse_jiggler.Status,
        "typed_dict": type(r) is type(typing.TypedDict("Empty", {})),
        "members": list(typing.get_type_hints(r)),
    }
except Exception as e:
    status_return = f"{type(e).__name__}: {e}"

failed, read, seen = {}, [], set()
todo = [(name, getattr(mouse_jiggler, name)) for name in mouse_jiggler.__all__]
while todo:
    name, obj = todo.pop(0)
    if id(obj) in seen:
        continue
    seen.add(id(obj))
    read.append(name)
    try:
        hints = typing.get_type_hints(obj)
    except Exception as e:
        failed[name] = f"{type(e).__name__}: {e}"
        continue
    for hint in hints.values():
        if isinstance(hint, type) and hint.__module__ == "mouse_jiggler":
            todo.append((hint.__qualname__, hint))
    if isinstance(obj, type) and obj.__module__ == "mouse_jiggler":
        for attr, member in vars(obj).items():
            if attr.startswith("_") and not attr.startswith("__"):
                continue
            if isinstance(member, property):
                member = member.fget
            if isinstance(member, (staticmethod, classmethod)):
                member = member.__func__
            if callable(member) and not isinstance(member, type):
                todo.append((f"{name}.{attr}", member))
print(json.dumps({"read": read, "failed": failed, "status_return": status_return}))
"""


class HintsTest(unittest.TestCase):
    """The type hints resolve at run time in a fresh interpreter, where
    nothing has imported any of the names they use before."""

    maxDiff = None
    done: "subprocess.CompletedProcess[str]"
    result: Any

    @classmethod
    def setUpClass(cls):
        with tempfile.TemporaryDirectory() as scratch:
            done = subprocess.run([sys.executable, "-c", READ_HINTS],
                                  env=package_environment(), cwd=scratch,
                                  capture_output=True, text=True, timeout=30)
        cls.done = done
        cls.result = json.loads(done.stdout) if done.returncode == 0 else None

    def setUp(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr)

    def test_every_public_callable_has_hints_that_resolve(self):
        self.assertEqual(self.result["failed"], {})
        # The walk reached what a user calls, and the object running() returns.
        expected = {f"Jiggler.{name}" for name in PUBLIC + ("__init__", "__enter__", "__exit__")}
        expected |= {"load_library", "Status", "_Running.__enter__", "_Running.__exit__"}
        self.assertLessEqual(expected, set(self.result["read"]))

    def test_status_returns_the_status_typed_dict(self):
        self.assertEqual(self.result["status_return"],
                         {"is_Status": True, "typed_dict": True,
                          "members": header.load().status_members})


class MainTest(unittest.TestCase):
    """`python3 -m mouse_jiggler`, in a process of its own."""

    def environment(self, **env: str) -> dict[str, str]:
        return package_environment(**env)

    def run_main(self, **env: str) -> "subprocess.CompletedProcess[str]":
        with tempfile.TemporaryDirectory() as scratch:
            return subprocess.run([sys.executable, "-m", "mouse_jiggler"],
                                  env=self.environment(**env), cwd=scratch, capture_output=True,
                                  text=True, timeout=30)

    def test_a_reader_that_stops_early_ends_it_quietly(self):
        built = os.environ.get("MOUSE_JIGGLER_LIBRARY")
        if not built:
            self.skipTest("needs MOUSE_JIGGLER_LIBRARY naming the built library")
        # As `python3 -m mouse_jiggler | head -c1` once head has gone: the
        # pipe's reading end is closed before the first write. Unbuffered,
        # as many container images set it, the first print() meets the
        # closed pipe; buffered, the flush at the end does.
        for unbuffered in ("1", ""):
            with self.subTest(PYTHONUNBUFFERED=unbuffered):
                reader, writer = os.pipe()
                os.close(reader)
                try:
                    done = subprocess.run(
                        [sys.executable, "-m", "mouse_jiggler"], stdout=writer,
                        stderr=subprocess.PIPE, text=True, timeout=30,
                        env=self.environment(MOUSE_JIGGLER_LIBRARY=built,
                                             PYTHONUNBUFFERED=unbuffered))
                finally:
                    os.close(writer)
                self.assertEqual((done.returncode, done.stderr), (1, ""))

    def test_it_prints_the_file_the_version_and_a_status(self):
        built = os.environ.get("MOUSE_JIGGLER_LIBRARY")
        if not built:
            self.skipTest("needs MOUSE_JIGGLER_LIBRARY naming the built library")
        h = header.load()
        # Found by the loader's search, so the name given is the SONAME.
        done = self.run_main(LD_LIBRARY_PATH=os.path.dirname(built))
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        lines = done.stdout.splitlines()
        self.assertEqual([line.split(": ", 1)[0] for line in lines],
                         ["package", "library", "version", "status"], done.stdout)
        package = os.path.dirname(os.path.abspath(mouse_jiggler.__file__))
        self.assertEqual(lines[0], f"package: mouse_jiggler {mouse_jiggler.__version__} in {package}")
        self.assertEqual(lines[1], f"library: {os.path.realpath(built)}")
        self.assertEqual(lines[2], f"version: {Jiggler().version}")
        members = re.findall(r'"(\w+)":', lines[3])
        self.assertEqual(members, h.status_members)
        self.assertRegex(lines[3], r'^status: \{"active":0,.*\}$')

    def test_without_the_library_it_prints_the_load_error_and_exits_1(self):
        missing = os.path.join(tempfile.gettempdir(), "no such directory", "libmouse_jiggler.so.1")
        cases: list[tuple[str, dict[str, str], str]] = [
            ("unset", {}, "cannot load libmouse_jiggler (libmouse_jiggler.so.1, "),
            ("a missing file", {"MOUSE_JIGGLER_LIBRARY": missing},
             f"cannot load libmouse_jiggler (MOUSE_JIGGLER_LIBRARY={missing}): "),
        ]
        for name, env, start in cases:
            with self.subTest(name):
                done = self.run_main(**env)
                if name == "unset" and done.returncode == 0:
                    continue  # a library is installed where the loader looks
                self.assertEqual((done.returncode, done.stdout), (1, ""))
                self.assertTrue(done.stderr.startswith(start), done.stderr)
                self.assertEqual(done.stderr.count("\n"), 1, done.stderr)
                self.assertIn("libmouse-jiggler1", done.stderr)


if __name__ == "__main__":
    unittest.main()
