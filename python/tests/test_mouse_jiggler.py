"""Tests of the Python binding, run against the built library."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import mouse_jiggler
from mouse_jiggler import Jiggler, MouseJigglerError

NO_INJECTION = "input injection is Windows-only (use dry_run on this platform)"


def wait_for(predicate, seconds=5.0):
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

    def test_options_are_keyword_only_and_named(self):
        cases = [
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

    def test_refusals_raise_with_the_library_message(self):
        cases = [
            (self.j.start, {}, NO_INJECTION),
            (self.j.start, {"interval_s": 5}, NO_INJECTION),
            (self.j.nudge_now, {}, NO_INJECTION),
            (self.j.start, {"mode": "fast", "dry_run": True}, 'mode must be "zen" or "move"'),
        ]
        for call, options, message in cases:
            with self.subTest(call=call.__name__, options=options):
                with self.assertRaises(MouseJigglerError) as caught:
                    call(**options)
                self.assertEqual(str(caught.exception), message)
                self.assertEqual(self.j.last_error, message)

    def test_keyword_options_reach_the_library(self):
        keys = ("active", "mode", "interval_s", "dx", "dy", "only_when_idle", "dry_run")
        cases = [
            ({"dry_run": True, "interval_s": 3600, "mode": "move", "dx": 0, "dy": 0,
              "only_when_idle": False},
             {"active": 1, "mode": "move", "interval_s": 3600, "dx": 1, "dy": 0,
              "only_when_idle": 0, "dry_run": 1}),
            # Options left out keep the library's defaults.
            ({"dry_run": True},
             {"active": 1, "mode": "zen", "interval_s": 60, "dx": 1, "dy": 1,
              "only_when_idle": 1, "dry_run": 1}),
        ]
        for options, expected in cases:
            with self.subTest(options=options):
                self.j.start(**options)
                s = self.j.status()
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

    def test_nudge_now(self):
        self.j.nudge_now(dry_run=True)
        s = self.j.status()
        self.assertEqual(s["last_method"], "dry-run")
        self.assertEqual(s["nudges"], 0)


# Loads the library the way Jiggler() does and prints what it loaded.
PROBE = """
import json, mouse_jiggler
try:
    lib = mouse_jiggler.find_library()
except mouse_jiggler.MouseJigglerError as e:
    print(json.dumps({"error": str(e)}))
else:
    with open("/proc/self/maps") as maps:
        files = sorted({l.split()[-1] for l in maps if "libmouse_jiggler" in l})
    print(json.dumps({"name": lib._name, "files": files}))
"""


class FindLibraryTest(unittest.TestCase):
    """The lookup order, each case in a fresh process."""

    def setUp(self):
        self.built = os.environ.get("MOUSE_JIGGLER_LIBRARY")
        if not self.built:
            self.skipTest("needs MOUSE_JIGGLER_LIBRARY naming the built library")
        # The directory holding the package: python/ in a checkout.
        self.source = os.path.dirname(os.path.dirname(mouse_jiggler.__file__))
        # A copy of the package outside any checkout, with no build tree beside it.
        # The probes run in the scratch directory itself, which holds no package.
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.scratch = scratch.name
        self.away = os.path.join(self.scratch, "away")
        shutil.copytree(os.path.dirname(mouse_jiggler.__file__),
                        os.path.join(self.away, "mouse_jiggler"))

    def probe(self, package_root, **env):
        clean = {k: v for k, v in os.environ.items()
                 if k not in ("MOUSE_JIGGLER_LIBRARY", "LD_LIBRARY_PATH", "PYTHONPATH")}
        clean.update(env, PYTHONPATH=package_root)
        out = subprocess.run([sys.executable, "-c", PROBE], env=clean, cwd=self.scratch,
                             capture_output=True, text=True, check=True).stdout
        return json.loads(out)

    def test_lookup_order(self):
        built, libdir = self.built, os.path.dirname(self.built)
        build_tree = os.path.join(self.source, "..", "build", "default", "src", mouse_jiggler.SONAME)
        loaded_file = [os.path.realpath(built)]
        missing = "/nonexistent/" + mouse_jiggler.SONAME
        cases = [
            ("the variable wins over the build tree", self.source,
             {"MOUSE_JIGGLER_LIBRARY": built}, {"name": built, "files": loaded_file}),
            ("a variable naming a missing file is all that is tried", self.source,
             {"MOUSE_JIGGLER_LIBRARY": missing, "LD_LIBRARY_PATH": libdir},
             {"error": f"cannot load libmouse_jiggler; tried: MOUSE_JIGGLER_LIBRARY={missing}"}),
            ("an empty variable counts as unset", self.away,
             {"MOUSE_JIGGLER_LIBRARY": "", "LD_LIBRARY_PATH": libdir},
             {"name": mouse_jiggler.SONAME, "files": loaded_file}),
            ("by its SONAME through LD_LIBRARY_PATH", self.away,
             {"LD_LIBRARY_PATH": libdir}, {"name": mouse_jiggler.SONAME, "files": loaded_file}),
        ]
        if os.path.exists(build_tree) and os.path.samefile(build_tree, built):
            cases.append(("the checkout's build tree before the SONAME", self.source,
                          {"LD_LIBRARY_PATH": libdir},
                          {"name": os.path.normpath(build_tree), "files": loaded_file}))
        for name, root, env, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.probe(root, **env), expected)

    def test_nothing_found_names_what_was_tried(self):
        result = self.probe(self.away)
        if "error" not in result:
            self.skipTest(f"a library is installed where the loader looks: {result}")
        self.assertTrue(
            result["error"].startswith(
                f"cannot load libmouse_jiggler; tried: {mouse_jiggler.SONAME} ("), result)


if __name__ == "__main__":
    unittest.main()
