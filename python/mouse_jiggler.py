"""Python binding for libmouse_jiggler, the engine of a pointer-nudging tool.

Uses only the standard library (ctypes and json)::

    from mouse_jiggler import Jiggler

    j = Jiggler()
    j.start(dry_run=True, interval_s=30)
    print(j.status()["nudges"])
    j.stop()

On Linux nothing is injected: only dry runs succeed. Every refusal raises
MouseJigglerError with the library's own message.

The shared library is found, in this order, at the path in the environment
variable MOUSE_JIGGLER_LIBRARY, in a build tree or install beside this
module, and by its SONAME, libmouse_jiggler.so.1, on the system's search path.
"""

import ctypes
import json
import os

__all__ = ["Jiggler", "MouseJigglerError", "find_library"]

SONAME = "libmouse_jiggler.so.1"
ENV_VAR = "MOUSE_JIGGLER_LIBRARY"

_HERE = os.path.dirname(os.path.abspath(__file__))
# Relative to this file: the preset build trees, then an install prefix whose
# site-packages or share directory holds the module.
_BESIDE = [
    os.path.join("..", "build", "default", "src", SONAME),
    os.path.join("..", "lib", SONAME),
    os.path.join("..", "..", "lib", SONAME),
    os.path.join("..", "..", "..", "lib", SONAME),
    SONAME,
]


class MouseJigglerError(RuntimeError):
    """A call the library refused; str(error) is the library's message."""


def _candidates():
    env = os.environ.get(ENV_VAR)
    if env:
        return [env], True
    paths = [os.path.normpath(os.path.join(_HERE, p)) for p in _BESIDE]
    return [p for p in paths if os.path.exists(p)] + [SONAME], False


def find_library():
    """Load the shared library; raise MouseJigglerError naming what was tried."""
    tried = []
    candidates, from_env = _candidates()
    for path in candidates:
        try:
            return ctypes.CDLL(path)
        except OSError as exc:
            tried.append(f"{path} ({exc})")
    where = f"{ENV_VAR}={candidates[0]}" if from_env else ", ".join(tried)
    raise MouseJigglerError(f"cannot load libmouse_jiggler; tried: {where}")


def _declare(lib):
    text_in = [ctypes.c_char_p]
    for name, args, result in (
        ("mj_start", text_in, ctypes.c_int32),
        ("mj_stop", [], ctypes.c_int32),
        ("mj_status", [], ctypes.c_char_p),
        ("mj_nudge_now", text_in, ctypes.c_int32),
        ("mj_idle_ms", [], ctypes.c_int32),
        ("mj_last_error", [], ctypes.c_char_p),
        ("mj_version", [], ctypes.c_char_p),
    ):
        fn = getattr(lib, name)
        fn.argtypes = args
        fn.restype = result
    return lib


class Jiggler:
    """The library's one background run and its immediate nudge.

    The library keeps one state per process, so every Jiggler drives the
    same run. Returned texts are copied (ctypes turns c_char_p results into
    bytes at once), so later calls cannot change what a method returned.
    """

    def __init__(self, library=None):
        self._lib = _declare(library if library is not None else find_library())

    @staticmethod
    def _options(options):
        return json.dumps(options).encode("utf-8") if options else None

    def _check(self, ok):
        if ok != 1:
            raise MouseJigglerError(self._lib.mj_last_error().decode("utf-8", "replace"))

    def start(self, **options):
        """Start a background run, replacing any run going on."""
        self._check(self._lib.mj_start(self._options(options)))

    def stop(self):
        """Stop the background run and wait for its worker to end."""
        self._lib.mj_stop()

    def nudge_now(self, **options):
        """Make one nudge now, outside any run's schedule."""
        self._check(self._lib.mj_nudge_now(self._options(options)))

    def status(self):
        """The status document as a dict."""
        return json.loads(self._lib.mj_status().decode("utf-8"))

    def idle_ms(self):
        """The user's idle time in milliseconds; -1 where it is unknown."""
        return self._lib.mj_idle_ms()

    @property
    def last_error(self):
        """The message of the last refusal, or ''."""
        return self._lib.mj_last_error().decode("utf-8", "replace")

    @property
    def version(self):
        """The library's version text."""
        return self._lib.mj_version().decode("ascii")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False
