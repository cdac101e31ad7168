"""Tests of the Python binding, run against the built library."""

import ctypes
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from typing import Any, Callable, Optional, get_type_hints
from unittest import mock

import mouse_jiggler
from mouse_jiggler import Jiggler, LibraryLoadError, MouseJigglerError, OptionsError, Status

from . import header


def wait_for(predicate: Callable[[], bool], seconds: float = 5.0) -> bool:
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.01)
    return False


class JigglerTest(unittest.TestCase):
    def setUp(self):
        self.j = Jiggler()
        self.addCleanup(self.j.stop)

    def test_identity(self):
        self.assertEqual(self.j.version, mouse_jiggler.__version__)
        if "MJ_PROJECT_VERSION" in os.environ:
            self.assertEqual(mouse_jiggler.__version__, os.environ["MJ_PROJECT_VERSION"])
        self.assertEqual(self.j.idle_ms(), -1)
        self.assertEqual(self.j.status()["platform"], "linux")

    def test_status_matches_its_typed_dict(self):
        hints = get_type_hints(Status)
        s = self.j.status()
        # The same members in the library's order, each of its declared type.
        self.assertEqual(list(s), list(hints))
        self.assertEqual(len(hints), 19)
        for key, value in s.items():
            with self.subTest(key=key):
                self.assertIs(type(value), hints[key])

    def test_options_are_keyword_only_and_named(self):
        cases: list[tuple[Callable[..., None], tuple[Any, ...], dict[str, Any]]] = [
            (self.j.start, (), {"intervall_s": 5, "dry_run": True}),
            (self.j.nudge_now, (), {"dryrun": True}),
            (self.j.start, ({"dry_run": True},), {}),
            (self.j.nudge_now, (True,), {}),
        ]
        for call, args, options in cases:
            with self.subTest(call=call.__name__, args=args, options=options):
                with self.assertRaises(TypeError):
                    call(*args, **options)
        # No run was started under the misspelt name.
        self.assertEqual(self.j.status()["active"], 0)

    def test_options_of_the_wrong_type_raise_before_the_library_is_called(self):
        cases = [
            ("dry_run", 1, "option dry_run must be bool, not int"),
            ("dry_run", "yes", "option dry_run must be bool, not str"),
            ("only_when_idle", 0, "option only_when_idle must be bool, not int"),
            ("interval_s", "30", "option interval_s must be int, not str"),
            ("interval_s", 1.5, "option interval_s must be int, not float"),
            ("interval_s", True, "option interval_s must be int, not bool"),
            ("dx", False, "option dx must be int, not bool"),
            ("dy", 2.0, "option dy must be int, not float"),
            ("mode", 5, "option mode must be str, not int"),
            ("mode", b"zen", "option mode must be str, not bytes"),
        ]
        no_injection = header.load().error_about("dry_run")
        with self.assertRaises(MouseJigglerError):
            self.j.nudge_now()
        untouched = ("active", "mode", "interval_s", "dx", "dy", "dry_run", "nudges", "last_method")
        before = [dict(self.j.status())[k] for k in untouched]
        for call in (self.j.start, self.j.nudge_now):
            for key, value, message in cases:
                with self.subTest(call=call.__name__, key=key, value=value):
                    # With a good value in place of the wrong one, the call
                    # would succeed, clear the error text or make a nudge.
                    options: dict[str, Any] = {"dry_run": True, key: value}
                    with self.assertRaises(TypeError) as caught:
                        call(**options)
                    self.assertEqual(str(caught.exception), message)
                    self.assertEqual(self.j.last_error, no_injection)
                    after = dict(self.j.status())
                    self.assertEqual([after[k] for k in untouched], before)

    def test_refusals_raise_with_the_library_message(self):
        h = header.load()
        no_injection, bad_mode = h.error_about("dry_run"), h.error_about("mode")
        # (call, options, the error's class, its message); an OptionsError
        # is a ValueError too, the others are not.
        cases: list[tuple[Callable[..., None], dict[str, Any], type, str]] = [
            (self.j.start, {}, MouseJigglerError, no_injection),
            (self.j.start, {"interval_s": 5}, MouseJigglerError, no_injection),
            (self.j.start, {"mode": "move"}, MouseJigglerError, no_injection),
            (self.j.nudge_now, {}, MouseJigglerError, no_injection),
            (self.j.start, {"mode": "fast", "dry_run": True}, OptionsError, bad_mode),
            (self.j.nudge_now, {"mode": "Zen", "dry_run": True}, OptionsError, bad_mode),
            # The library reports the mode before the missing dry_run.
            (self.j.start, {"mode": ""}, OptionsError, bad_mode),
            (self.j.nudge_now, {"mode": 'zen"'}, OptionsError, bad_mode),
        ]
        for call, options, error, message in cases:
            with self.subTest(call=call.__name__, options=options):
                with self.assertRaises(MouseJigglerError) as caught:
                    call(**options)
                self.assertIs(type(caught.exception), error)
                self.assertEqual(isinstance(caught.exception, ValueError), error is OptionsError)
                self.assertEqual(str(caught.exception), message)
                self.assertEqual(self.j.last_error, message)

    def test_a_refused_start_leaves_the_run_going_on(self):
        self.j.start(dry_run=True, interval_s=30)
        refused: list[dict[str, Any]] = [{"mode": "fast", "dry_run": True}, {"interval_s": 5}]
        for options in refused:
            with self.subTest(options=options):
                with self.assertRaises(MouseJigglerError):
                    self.j.start(**options)
                s = self.j.status()
                self.assertEqual((s["active"], s["interval_s"]), (1, 30))

    def test_keyword_options_reach_the_library(self):
        keys = ("active", "mode", "interval_s", "dx", "dy", "only_when_idle", "dry_run")
        cases: list[tuple[dict[str, Any], dict[str, Any]]] = [
            ({"dry_run": True, "interval_s": 3600, "mode": "move", "dx": 0, "dy": 0,
              "only_when_idle": False},
             {"active": 1, "mode": "move", "interval_s": 3600, "dx": 1, "dy": 0,
              "only_when_idle": 0, "dry_run": 1}),
            # Options left out keep the library's defaults.
            ({"dry_run": True},
             {"active": 1, "mode": "zen", "interval_s": 60, "dx": 1, "dy": 1,
              "only_when_idle": 1, "dry_run": 1}),
            # Ints out of range, even of a C int's, reach the library, which clamps them.
            ({"dry_run": True, "interval_s": 10**12, "dx": -(10**30), "dy": 201},
             {"active": 1, "mode": "zen", "interval_s": 3600, "dx": -200, "dy": 200,
              "only_when_idle": 1, "dry_run": 1}),
            ({"dry_run": True, "interval_s": -5},
             {"active": 1, "mode": "zen", "interval_s": 1, "dx": 1, "dy": 1,
              "only_when_idle": 1, "dry_run": 1}),
        ]
        for options, expected in cases:
            with self.subTest(options=options):
                self.j.start(**options)
                s = dict(self.j.status())
                self.assertEqual({k: s[k] for k in keys}, expected)
                self.assertEqual(self.j.last_error, "")

    def test_run_end_to_end(self):
        with Jiggler() as j:
            j.start(dry_run=True, interval_s=1)
            self.assertTrue(wait_for(lambda: j.status()["nudges"] >= 1), j.status())
            self.assertEqual(j.status()["last_method"], "dry-run")
        s = self.j.status()
        self.assertEqual(s["active"], 0)
        self.assertGreaterEqual(s["nudges"], 1)

    def test_with_a_jiggler_stops_a_run_that_other_code_started(self):
        self.j.start(dry_run=True)
        with Jiggler():
            self.assertEqual(self.j.status()["active"], 1)
        self.assertEqual(self.j.status()["active"], 0)

    def test_running_runs_for_the_block(self):
        with self.j.running(dry_run=True, interval_s=30, mode="move") as j:
            self.assertIs(j, self.j)
            s = self.j.status()
            self.assertEqual((s["active"], s["interval_s"], s["mode"]), (1, 30, "move"))
        s = self.j.status()
        self.assertEqual((s["active"], s["interval_s"], s["mode"]), (0, 30, "move"))

    def test_running_replaces_a_run_and_stops_whatever_ends_the_block(self):
        class Raised(Exception):
            pass

        # Those that are not an Exception too: Ctrl-C, sys.exit().
        for error in (Raised, KeyboardInterrupt, SystemExit):
            with self.subTest(error=error.__name__):
                self.j.start(dry_run=True, interval_s=600)
                with self.assertRaises(error):
                    with self.j.running(dry_run=True, interval_s=30):
                        self.assertEqual(self.j.status()["interval_s"], 30)
                        raise error
                self.assertEqual(self.j.status()["active"], 0)

    def test_the_errors_are_of_the_standard_classes_they_extend(self):
        # What a caller's except clause may name.
        cases = [
            (MouseJigglerError, (RuntimeError,)),
            (OptionsError, (MouseJigglerError, ValueError)),
            (LibraryLoadError, (MouseJigglerError, OSError)),
        ]
        for error, bases in cases:
            with self.subTest(error=error.__name__):
                self.assertEqual(error.__bases__, bases)

    def test_a_nested_running_stops_at_the_inner_exit(self):
        with self.j.running(dry_run=True, interval_s=600):
            with Jiggler().running(dry_run=True, interval_s=30):
                self.assertEqual(self.j.status()["interval_s"], 30)
            self.assertEqual(self.j.status()["active"], 0)
        self.assertEqual(self.j.status()["active"], 0)

    def test_a_refused_running_enters_no_block(self):
        entered = []
        self.j.start(dry_run=True, interval_s=600)
        cases: list[tuple[dict[str, Any], type]] = [
            ({"mode": "fast", "dry_run": True}, OptionsError),
            ({}, MouseJigglerError),
            ({"dry_run": 1}, TypeError),
        ]
        for options, error in cases:
            with self.subTest(options=options):
                with self.assertRaises(error):
                    with self.j.running(**options):
                        entered.append(options)
                # The run that was going on goes on, as after start().
                self.assertEqual(self.j.status()["active"], 1)
        self.assertEqual(entered, [])

    def test_repr_names_the_file_and_the_version(self):
        built = os.environ.get("MOUSE_JIGGLER_LIBRARY")
        if not built:
            self.skipTest("needs MOUSE_JIGGLER_LIBRARY naming the built library")
        self.assertEqual(repr(self.j), f"<mouse_jiggler.Jiggler of {os.path.realpath(built)}, "
                                       f"version {self.j.version}>")
        # The loader's answer and the mapping that holds the code agree.
        lib = mouse_jiggler.load_library()
        self.assertEqual([os.path.realpath(f or "") for f in (mouse_jiggler._file_from_loader(lib),
                                                               mouse_jiggler._file_from_maps(lib))],
                         [os.path.realpath(built)] * 2)

    def test_nudge_now(self):
        self.j.nudge_now(dry_run=True)
        s = self.j.status()
        self.assertEqual(s["last_method"], "dry-run")
        self.assertEqual(s["nudges"], 0)


# Loads the library the way Jiggler() does and prints what it loaded, or
# the load error, which is an OSError and a MouseJigglerError.
PROBE = """
import json, mouse_jiggler
try:
    lib = mouse_jiggler.load_library()
except OSError as e:
    print(json.dumps({"error": str(e), "cause": e.__cause__ and str(e.__cause__),
                      "class": type(e).__name__,
                      "a MouseJigglerError": isinstance(e, mouse_jiggler.MouseJigglerError)}))
else:
    with open("/proc/self/maps") as maps:
        files = sorted({l.split()[-1] for l in maps if "libmouse_jiggler" in l})
    print(json.dumps({"name": lib._name, "files": files, "repr": repr(mouse_jiggler.Jiggler(lib))}))
"""

# The fix the load error names, with the variable set and unset.
PACKAGE = ("the package libmouse-jiggler1, which dpkg-buildpackage builds from the "
           "libmouse_jiggler source (see its README)")
FIX_SET = ("Set MOUSE_JIGGLER_LIBRARY to the path of a built libmouse_jiggler.so.1, or unset "
           f"it to load the installed one ({PACKAGE}).")
FIX_UNSET = (f"Install {PACKAGE}, or set MOUSE_JIGGLER_LIBRARY to the path "
             "of a built libmouse_jiggler.so.1.")


def libc_file() -> str:
    """The C library's file, as this process has it mapped: a shared object
    that is not libmouse_jiggler."""
    with open("/proc/self/maps") as maps:
        libc = sorted({line.split()[-1] for line in maps
                       if os.path.basename(line.split()[-1]).startswith("libc.so")})
    if not libc:
        raise unittest.SkipTest("no libc.so file is mapped into this process")
    return libc[0]


def load_error(message: str, cause: Optional[str]) -> dict[str, Any]:
    return {"error": message, "cause": cause, "class": "LibraryLoadError",
            "a MouseJigglerError": True}


class FindLibraryTest(unittest.TestCase):
    """The lookup, each case in a fresh process."""

    def setUp(self):
        built = os.environ.get("MOUSE_JIGGLER_LIBRARY")
        if not built:
            self.skipTest("needs MOUSE_JIGGLER_LIBRARY naming the built library")
        self.built: str = built
        # The directory holding the package: python/ in a checkout.
        self.source = os.path.dirname(os.path.dirname(mouse_jiggler.__file__))
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.scratch = scratch.name

    def probe(self, **env: str) -> dict[str, Any]:
        clean = {k: v for k, v in os.environ.items()
                 if k not in ("MOUSE_JIGGLER_LIBRARY", "LD_LIBRARY_PATH", "PYTHONPATH")}
        clean.update(env, PYTHONPATH=self.source)
        # Run in the scratch directory, which holds no package of its own.
        out = subprocess.run([sys.executable, "-c", PROBE], env=clean, cwd=self.scratch,
                             capture_output=True, text=True, check=True).stdout
        result: dict[str, Any] = json.loads(out)
        return result

    def loader_message(self, path: str) -> str:
        try:
            ctypes.CDLL(path)
        except OSError as e:
            return str(e)
        self.fail(f"{path} loaded")

    def test_lookup(self):
        built, libdir = self.built, os.path.dirname(self.built)
        real = os.path.realpath(built)
        version = Jiggler().version
        # Another copy of the library, where LD_LIBRARY_PATH points.
        copy = os.path.join(os.path.realpath(self.scratch), mouse_jiggler.SONAME)
        shutil.copyfile(built, copy)
        cases = [
            ("the variable names the file", {"MOUSE_JIGGLER_LIBRARY": built}, built, real),
            ("the variable wins over the loader's search",
             {"MOUSE_JIGGLER_LIBRARY": built, "LD_LIBRARY_PATH": self.scratch}, built, real),
            ("without it the loader's search decides", {"LD_LIBRARY_PATH": self.scratch},
             mouse_jiggler.SONAME, copy),
            ("an empty variable counts as unset",
             {"MOUSE_JIGGLER_LIBRARY": "", "LD_LIBRARY_PATH": libdir}, mouse_jiggler.SONAME, real),
            ("by its SONAME through LD_LIBRARY_PATH", {"LD_LIBRARY_PATH": libdir},
             mouse_jiggler.SONAME, real),
        ]
        for name, env, given, loaded in cases:
            with self.subTest(name):
                # repr() names the file the loader opened, not the name given.
                self.assertEqual(self.probe(**env), {
                    "name": given, "files": [loaded],
                    "repr": f"<mouse_jiggler.Jiggler of {loaded}, version {version}>"})

    def test_a_file_that_does_not_load_is_all_that_is_tried(self):
        not_elf = os.path.join(self.scratch, "not_a_library.so")
        with open(not_elf, "w") as f:
            f.write("not a shared object\n")
        missing = os.path.join(self.scratch, "missing", mouse_jiggler.SONAME)
        for path in (not_elf, missing):
            with self.subTest(path=path):
                why = self.loader_message(path)
                # The library is where the loader would find it by its SONAME.
                result = self.probe(MOUSE_JIGGLER_LIBRARY=path,
                                    LD_LIBRARY_PATH=os.path.dirname(self.built))
                self.assertEqual(result, load_error(
                    f"cannot load libmouse_jiggler (MOUSE_JIGGLER_LIBRARY={path}): {why}. {FIX_SET}",
                    why))

    def test_a_library_that_is_not_this_one_is_a_load_error(self):
        libc = libc_file()
        # Through a symbolic link: the message names the file the loader opened.
        link = os.path.join(self.scratch, "libnot_mouse_jiggler.so")
        os.symlink(libc, link)
        names = ", ".join(name for name, _, _ in mouse_jiggler._FUNCTIONS)
        self.assertEqual(self.probe(MOUSE_JIGGLER_LIBRARY=link), load_error(
            f"{os.path.realpath(libc)} (MOUSE_JIGGLER_LIBRARY={link}) is not libmouse_jiggler: "
            f"it lacks {names}. {FIX_SET}", None))

    def test_a_library_is_loaded_once_per_file_and_a_wrong_one_still_refused(self):
        libc = libc_file()
        not_elf = os.path.join(self.scratch, "not_a_library.so")
        with open(not_elf, "w") as f:
            f.write("not a shared object\n")
        first = Jiggler()._lib
        # (the variable's value, what Jiggler() gives: the library loaded
        # first, or the load error)
        cases: list[tuple[str, Any]] = [
            (self.built, first),
            (not_elf, LibraryLoadError),
            (libc, LibraryLoadError),
            (self.built, first),
        ]
        for value, expected in cases:
            with self.subTest(value=value), mock.patch.dict(os.environ,
                                                             MOUSE_JIGGLER_LIBRARY=value):
                if expected is LibraryLoadError:
                    with self.assertRaises(LibraryLoadError):
                        Jiggler()
                    with self.assertRaises(LibraryLoadError):
                        mouse_jiggler.load_library()
                else:
                    self.assertIs(Jiggler()._lib, expected)
                    self.assertIs(mouse_jiggler.load_library(), expected)

    def test_a_library_given_is_checked_and_declared_as_load_library_does(self):
        libc = ctypes.CDLL(libc_file())
        with self.assertRaises(LibraryLoadError) as caught:
            Jiggler(libc)
        self.assertIn(f"(given as {libc._name}) is not libmouse_jiggler: it lacks mj_start",
                      str(caught.exception))
        # A handle of its own, none of its functions declared: mj_status()
        # would return an int, mj_version() too.
        j = Jiggler(ctypes.CDLL(self.built))
        self.addCleanup(j.stop)
        j.start(dry_run=True, interval_s=30)
        self.assertEqual((j.status()["active"], j.version), (1, Jiggler().version))
        self.assertEqual(j.last_error, "")

    def test_nothing_beside_the_package_is_tried(self):
        # Without the variable and LD_LIBRARY_PATH only the loader's own
        # places remain: not the checkout's build tree, whether or not one
        # holds the library.
        result = self.probe()
        if "error" not in result:
            # A library is installed where the loader looks.
            source = os.path.realpath(os.path.dirname(self.source))
            self.assertFalse([f for f in result["files"] if f.startswith(source + os.sep)], result)
            return
        self.assertRegex(
            result["error"],
            r"^cannot load libmouse_jiggler \(libmouse_jiggler\.so\.1, MOUSE_JIGGLER_LIBRARY "
            r"being unset\): libmouse_jiggler\.so\.1: cannot open shared object file")
        self.assertTrue(result["error"].endswith(". " + FIX_UNSET), result)


if __name__ == "__main__":
    unittest.main()
