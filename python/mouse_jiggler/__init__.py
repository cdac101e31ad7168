"""Python binding for libmouse_jiggler, the engine of a pointer-nudging tool.

Uses only the standard library (ctypes, json and threading)::

    from mouse_jiggler import Jiggler

    j = Jiggler()
    j.start(dry_run=True, interval_s=30)
    print(j.status()["nudges"])
    j.stop()

On Linux nothing is injected: only dry runs succeed. Every refusal raises
MouseJigglerError with the library's own message; an option of the wrong
type raises TypeError naming the option, before the library is called.

Installing: `python3 -m pip install ./python` from the checkout. The
package is built by flit_core, which pip fetches from the package index;
offline, install Debian's flit package and run pip with
--no-build-isolation in an environment that sees it.

Finding the library: the module loads the file that the environment
variable MOUSE_JIGGLER_LIBRARY names, when it is set and not empty; else
libmouse_jiggler.so.1, the library's SONAME, through the dynamic loader's
usual search (LD_LIBRARY_PATH, then the ldconfig cache, then /lib and
/usr/lib). Nothing else is tried. When the load fails, MouseJigglerError
carries the loader's own message, which says why.

Threads: the library writes its status and error texts into buffers of its
own that every later call rewrites. This module holds one lock across each
library call and the copy of the text it returns, and across a refused call
and its read of the error text, so every text a method returns or raises is
whole and belongs to that call. The lock covers calls made through this
module only; other code in the process that calls the library directly must
not run at the same time.

Signal handlers: Python runs a handler in the main thread between two steps
of whatever that thread was doing, which may be the middle of one of this
module's calls, between a refused call and its read of the error text. A
start() or nudge_now() made there would replace the text the interrupted
call is about to raise, so it raises RuntimeError instead. stop(),
status(), last_error, version and idle_ms write nothing that another call
reads, so they run as usual: a handler may stop the run. A handler's call
never waits for the call it interrupted, so neither case can deadlock. The
same holds for a finalizer that the garbage collector runs inside a call.

Fork: a child of os.fork() starts with a new lock, and the library leaves
it no worker thread: a run going on at the fork shows there as stopped
("active" 0, with the run's settings and counters), stop() returns at once
and a new start() works. From Python 3.12 on, os.fork() while a run's
worker is alive draws Python's DeprecationWarning about forking a
multi-threaded process, as the worker is a thread of the process; the
child is as described all the same.
"""

from __future__ import annotations

import contextlib
import ctypes
import json
import os
import threading
from typing import Callable, Iterator, Optional, TypedDict, cast

__all__ = ["Jiggler", "MouseJigglerError", "Status", "find_library", "__version__"]

# The package's version, which is the library's: the version_copies test
# checks it against the project's version, a unit test against mj_version().
__version__ = "1.0.0"

SONAME = "libmouse_jiggler.so.1"
ENV_VAR = "MOUSE_JIGGLER_LIBRARY"

_INTERRUPTED = (
    "mouse_jiggler: start() or nudge_now() called from a signal handler (or a "
    "finalizer) while a call is in progress on the same thread"
)

# Re-entrant, so that a call made on a thread that already holds it (from a
# signal handler or a finalizer) never waits for itself; _in_call then tells
# that call that it interrupted another. _in_call is read and written only
# with _LOCK held, so a true value seen there was set by this same thread.
# (A plain Lock with a per-thread flag would leave a moment between taking
# the lock and setting the flag in which a handler's call waits forever.)
# Outside a call's body, with _in_call false, a nested call runs whole
# before the interrupted one reaches or after it left the library.
_LOCK = threading.RLock()
_in_call = False


def _new_lock_in_child() -> None:
    # A child of fork has only the forking thread: a lock that another
    # thread held at the fork would never be released there.
    global _LOCK, _in_call
    _LOCK = threading.RLock()
    _in_call = False


os.register_at_fork(after_in_child=_new_lock_in_child)


@contextlib.contextmanager
def _library_call(writes_error: bool) -> Iterator[None]:
    """Hold the lock across one library call and the read of its text."""
    global _in_call
    with _LOCK:
        if _in_call and writes_error:
            raise RuntimeError(_INTERRUPTED)
        outer = _in_call
        try:
            _in_call = True
            yield
        finally:
            _in_call = outer


class MouseJigglerError(RuntimeError):
    """A call the library refused, with str(error) the library's message;
    or the library could not be loaded, with the loader's message."""


class Status(TypedDict):
    """The status document, member for member (see mj_status())."""

    active: int
    mode: str
    interval_s: int
    dx: int
    dy: int
    only_when_idle: int
    dry_run: int
    nudges: int
    skipped: int
    failed: int
    idle_s: int
    since_last_nudge_s: int
    next_nudge_in_s: int
    running_s: int
    last_reset_idle: int
    last_method: str
    platform: str
    mechanism: str
    version: str


def find_library() -> ctypes.CDLL:
    """Load the shared library: the file MOUSE_JIGGLER_LIBRARY names, else
    the SONAME through the loader's search. Raise MouseJigglerError with the
    loader's message when it does not load."""
    path = os.environ.get(ENV_VAR)
    where = f"{ENV_VAR}={path}" if path else f"{SONAME}, {ENV_VAR} being unset"
    try:
        return ctypes.CDLL(path or SONAME)
    except OSError as exc:
        raise MouseJigglerError(f"cannot load libmouse_jiggler ({where}): {exc}") from exc


def _declare(lib: ctypes.CDLL) -> ctypes.CDLL:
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


# The type each option takes. A bool is an int in Python, so the numbers
# refuse it by name; the library clamps numbers that are out of range.
_OPTION_TYPES: dict[str, type] = {
    "mode": str,
    "interval_s": int,
    "dx": int,
    "dy": int,
    "only_when_idle": bool,
    "dry_run": bool,
}


def _options_text(options: dict[str, object]) -> Optional[bytes]:
    given = {key: value for key, value in options.items() if value is not None}
    for key, value in given.items():
        want = _OPTION_TYPES[key]
        if not isinstance(value, want) or (want is int and isinstance(value, bool)):
            raise TypeError(f"option {key} must be {want.__name__}, not {type(value).__name__}")
    return json.dumps(given).encode("utf-8") if given else None


class Jiggler:
    """The library's one background run and its immediate nudge.

    The library keeps one state per process, so every Jiggler drives the
    same run. Its status and error texts live in buffers that each later
    call rewrites, from any thread; every method that returns or raises
    one of them calls the library and copies the text out under one
    module-wide lock, so what it returns or raises is whole and its own.
    Any number of threads may share Jigglers.

    Options are keyword-only; one left out (None) keeps the library's
    default: mode "zen" (or "move"), interval_s 60 (1 to 3600), dx and dy
    1 (-200 to 200), only_when_idle True, dry_run False. The numbers are
    ints and not bools, the flags bools, the mode a str; anything else
    raises TypeError. Numbers out of range go to the library, which
    clamps them.
    """

    def __init__(self, library: Optional[ctypes.CDLL] = None) -> None:
        self._lib = _declare(library if library is not None else find_library())

    def _call(self, fn: Callable[[Optional[bytes]], int], options: Optional[bytes]) -> None:
        with _library_call(writes_error=True):
            if fn(options) == 1:
                return
            message: bytes = self._lib.mj_last_error()
        raise MouseJigglerError(message.decode("utf-8", "replace"))

    def start(
        self,
        *,
        mode: Optional[str] = None,
        interval_s: Optional[int] = None,
        dx: Optional[int] = None,
        dy: Optional[int] = None,
        only_when_idle: Optional[bool] = None,
        dry_run: Optional[bool] = None,
    ) -> None:
        """Start a background run, replacing any run going on."""
        options = _options_text(
            {"mode": mode, "interval_s": interval_s, "dx": dx, "dy": dy,
             "only_when_idle": only_when_idle, "dry_run": dry_run}
        )
        self._call(self._lib.mj_start, options)

    def stop(self) -> None:
        """Stop the background run and wait for its worker to end."""
        with _library_call(writes_error=False):
            self._lib.mj_stop()

    def nudge_now(
        self,
        *,
        mode: Optional[str] = None,
        interval_s: Optional[int] = None,
        dx: Optional[int] = None,
        dy: Optional[int] = None,
        only_when_idle: Optional[bool] = None,
        dry_run: Optional[bool] = None,
    ) -> None:
        """Make one nudge now, outside any run's schedule."""
        options = _options_text(
            {"mode": mode, "interval_s": interval_s, "dx": dx, "dy": dy,
             "only_when_idle": only_when_idle, "dry_run": dry_run}
        )
        self._call(self._lib.mj_nudge_now, options)

    def status(self) -> Status:
        """The status document as a dict of its nineteen members."""
        with _library_call(writes_error=False):
            text: bytes = self._lib.mj_status()
        return cast(Status, json.loads(text.decode("utf-8")))

    def idle_ms(self) -> int:
        """The user's idle time in milliseconds; -1 where it is unknown."""
        return int(self._lib.mj_idle_ms())

    @property
    def last_error(self) -> str:
        """The message of the last refusal, or ''."""
        with _library_call(writes_error=False):
            text: bytes = self._lib.mj_last_error()
        return text.decode("utf-8", "replace")

    @property
    def version(self) -> str:
        """The library's version text."""
        text: bytes = self._lib.mj_version()
        return text.decode("ascii")

    def __enter__(self) -> Jiggler:
        return self

    def __exit__(self, *exc: object) -> None:
        self.stop()
