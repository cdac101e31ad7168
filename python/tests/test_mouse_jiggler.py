"""Tests of the Python binding, run against the built library."""

import os
import subprocess
import sys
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
        self.assertEqual(self.j.version, "1.0.0")
        self.assertEqual(self.j.idle_ms(), -1)
        self.assertEqual(self.j.status()["platform"], "linux")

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
        self.j.start(dry_run=True, interval_s=3600, mode="move", dx=0, dy=0, only_when_idle=False)
        s = self.j.status()
        self.assertEqual(
            {k: s[k] for k in ("active", "mode", "interval_s", "dx", "dy", "only_when_idle", "dry_run")},
            {"active": 1, "mode": "move", "interval_s": 3600, "dx": 1, "dy": 0,
             "only_when_idle": 0, "dry_run": 1},
        )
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


class FindLibraryTest(unittest.TestCase):
    def test_bad_environment_path_is_named(self):
        code = (
            "import mouse_jiggler\n"
            "try:\n"
            "    mouse_jiggler.find_library()\n"
            "except mouse_jiggler.MouseJigglerError as e:\n"
            "    print(e)\n"
        )
        env = dict(os.environ, MOUSE_JIGGLER_LIBRARY="/nonexistent/libmouse_jiggler.so.1")
        out = subprocess.run(
            [sys.executable, "-c", code], env=env, capture_output=True, text=True, check=True,
            cwd=os.path.dirname(os.path.dirname(mouse_jiggler.__file__)),
        ).stdout
        self.assertIn("MOUSE_JIGGLER_LIBRARY=/nonexistent/libmouse_jiggler.so.1", out)


if __name__ == "__main__":
    unittest.main()
