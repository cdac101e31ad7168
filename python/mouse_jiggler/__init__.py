"""Python binding for libmouse_jiggler, the engine of a pointer-nudging tool.

Uses only the standard library (ctypes, json and typing)::

    from mouse_jiggler import Jiggler

    j = Jiggler()
    with j.running(dry_run=True, interval_s=30):
        print(j.status()["next_nudge_in_s"])

On Linux nothing is injected: only dry runs succeed. A refusal raises
MouseJigglerError with the library's own message, OptionsError (also a
ValueError) when the options caused it; an option of the wrong type raises
TypeError naming the option, before the library is called. `python3 -m
mouse_jiggler` prints which library file was loaded, its version and its
status, or why none could be.

"input injection is Windows-only (use dry_run on this platform)" is the
library's message for a start() or nudge_now() without dry_run=True. It
means that the library injects no input on Linux: a call must ask for a dry
run, in which the library keeps the schedule and counts and reports the
nudges but moves nothing. The text is the library's interface, the same on
every platform, and stays as it is.

Modes: the header's Options section (include/mouse_jiggler.h) defines them.
In short, the library records a dry run in either mode and tells them apart
only by name and by one rule: in "move" a nudge must move, so dx and dy
both 0 make dx 1. A host that carries nudges out moves the pointer by
(dx, dy) and back in "move", and makes a pointer motion to where the
pointer already is in "zen" (an input event, no visible movement).

Finding the library: the module loads the file that the environment
variable MOUSE_JIGGLER_LIBRARY names, when it is set and not empty; else
libmouse_jiggler.so.1, the library's SONAME, through the dynamic loader's
usual search (LD_LIBRARY_PATH, then the ldconfig cache, then /lib and
/usr/lib). Nothing else is tried. When no file loads, or the file that
loads is not this library, LibraryLoadError (a MouseJigglerError and an
OSError) says what was tried or loaded, what is missing and how to fix it.

Threads: the library writes its status and error texts into buffers of its
own that every later call rewrites. This module holds one lock across each
library call and the copy of the text it returns, and across a refused call
and its read of the error text, so every text a method returns or raises is
whole and belongs to that call. The lock covers calls made through this
module only; other code in the process that calls the library directly must
not run at the same time.

Signal handlers: Python runs a handler in the main thread between two steps
of whatever that thread was doing, which may be the middle of one of this
module's calls. Only start() and nudge_now() read an error text after their
library call; a start() or nudge_now() made by a handler that interrupted
one of them, between its library call and that read, would replace the
text it is about to raise, so the handler's call raises RuntimeError
instead. Every other nested call runs as usual: a handler may start, nudge
or stop during status(), stop() or last_error, which return their own,
whole results, and it may stop or read the status inside a start() or
nudge_now(). A handler's call never waits for the call it interrupted, so
none of this can deadlock. The same holds for a finalizer that the garbage
collector runs inside a call.

Fork: a child of os.fork() starts with a new lock, and the library leaves
it no worker thread: a run going on at the fork shows there as stopped
("active" 0, with the run's settings and counters), stop() returns at once
and a new start() works. From Python 3.12 on, os.fork() while a run's
worker is alive draws Python's DeprecationWarning about forking a
multi-threaded process, as the worker is a thread of the process; the
child is as described all the same.
"""

from __future__ import annotations

import _thread
import ctypes
import json
import os
from types import TracebackType

# typing is most of the import's cost, but the annotations name its types,
# and what reads them at run time (typing.get_type_hints(), inspect's
# eval_str, documentation tools, run-time type checkers) looks them up in
# this module's globals.
from typing import Any, Callable, Optional, TypedDict

# threading is not imported, as it would add to the import for a lock that
# is _thread's. mypy reads the block below as true.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from threading import RLock as _RLock
else:
    # threading's RLock is _thread's, which the stubs do not declare.
    _RLock = _thread.RLock

__all__ = [
    "Jiggler",
    "LibraryLoadError",
    "MouseJigglerError",
    "OptionsError",
    "Status",
    "load_library",
]

# The package's version, which is the library's: the version_copies test
# checks it against the project's version, a unit test against mj_version().
__version__ = "1.0.0"

SONAME = "libmouse_jiggler.so.1"
ENV_VAR = "MOUSE_JIGGLER_LIBRARY"

# The library's functions as the header declares them: name, argument
# types, result type.
_FUNCTIONS: tuple[tuple[str, list[Any], Any], ...] = (
    ("mj_start", [ctypes.c_char_p], ctypes.c_int32),
    ("mj_stop", [], ctypes.c_int32),
    ("mj_status", [], ctypes.c_char_p),
    ("mj_nudge_now", [ctypes.c_char_p], ctypes.c_int32),
    ("mj_idle_ms", [], ctypes.c_int32),
    ("mj_last_error", [], ctypes.c_char_p),
    ("mj_version", [], ctypes.c_char_p),
)

_INTERRUPTED = (
    "mouse_jiggler: start() or nudge_now() called from a signal handler (or a "
    "finalizer) while a call is in progress on the same thread"
)

# Re-entrant, so that a call made on a thread that already holds it (from a
# signal handler or a finalizer) never waits for itself. _reading_error is
# true from just before a start()'s or nudge_now()'s library call to the
# read of its error text, the one stretch in which a nested call of the
# same kind would swap that text; it is read and written only with _LOCK
# held, so a true value seen there was set by this same thread. (A plain
# Lock with a per-thread flag would leave a moment between taking the lock
# and setting the flag in which a handler's call waits forever.)
_LOCK = _RLock()
_reading_error = False


def _new_lock_in_child() -> None:
    # A child of fork has only the forking thread: a lock that another
    # thread held at the fork would never be released there.
    global _LOCK, _reading_error
    _LOCK = _RLock()
    _reading_error = False


os.register_at_fork(after_in_child=_new_lock_in_child)


# The call syntax, whose member types are objects: in the class syntax this
# module's annotations are strings, which TypedDict compiles at import, and
# the first compile() of a process costs about half a millisecond, more than
# the rest of this module.
Status = TypedDict("Status", {
    "active": int,
    "mode": str,
    "interval_s": int,
    "dx": int,
    "dy": int,
    "only_when_idle": int,
    "dry_run": int,
    "nudges": int,
    "skipped": int,
    "failed": int,
    "idle_s": int,
    "since_last_nudge_s": int,
    "next_nudge_in_s": int,
    "running_s": int,
    "last_reset_idle": int,
    "last_method": str,
    "platform": str,
    "mechanism": str,
    "version": str,
})
Status.__doc__ = """The status document of mj_status(), member for member, in order.

active: 1 while a background run goes on, else 0.
mode: "zen" or "move", the mode of the current or last run.
interval_s: seconds between the run's nudges (0 before any start).
dx: horizontal offset of the run's nudges.
dy: vertical offset of the run's nudges.
only_when_idle: 1 if the run nudges only while the user is idle, else 0.
dry_run: 1 if the run records nudges without injecting input, else 0.
nudges: the run's counted nudges that succeeded.
skipped: the run's background nudges skipped (0 on Linux).
failed: the run's counted nudges that failed (0 on Linux).
idle_s: the user's idle time in seconds; -1, not available on Linux.
since_last_nudge_s: whole seconds since the run's last counted nudge, -1 if none.
next_nudge_in_s: seconds to the next nudge, rounded up; -1 when no run goes on.
running_s: whole seconds since the run started; 0 when no run goes on.
last_reset_idle: always -1.
last_method: how the last nudge went: "dry-run", "none" (refused) or "".
platform: the platform the library is built for, "linux".
mechanism: how input is injected: "none" on Linux.
version: the library's version, as Jiggler.version.
"""


class MouseJigglerError(RuntimeError):
    """A call the library refused, with str(error) the library's message,
    byte for byte. Its subclasses tell the causes a caller may handle
    apart: OptionsError (the options) and LibraryLoadError (no library).
    Refused for another reason (on Linux, a start or nudge without
    dry_run=True; a worker thread that could not be created), it is raised
    as itself."""


class OptionsError(MouseJigglerError, ValueError):
    """The library refused the options: through this binding, a mode other
    than "zen" and "move". str(error) is the library's message."""


class LibraryLoadError(MouseJigglerError, OSError):
    """The library could not be loaded: no file loaded (the loader's
    message says why), or the file that loaded is not libmouse_jiggler (it
    lacks the library's functions). The message says which, and how to fix
    it."""


class _LinkMap(ctypes.Structure):
    # The leading members of the loader's struct link_map.
    _fields_ = [("l_addr", ctypes.c_void_p), ("l_name", ctypes.c_char_p)]


_RTLD_DI_LINKMAP = 2


def _file_from_loader(lib: ctypes.CDLL) -> Optional[str]:
    """The file the loader opened for lib, as dlinfo(RTLD_DI_LINKMAP) names it."""
    try:
        dlinfo = ctypes.CDLL(None).dlinfo
    except AttributeError:
        return None
    dlinfo.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p]
    dlinfo.restype = ctypes.c_int
    link_map = ctypes.POINTER(_LinkMap)()
    if dlinfo(lib._handle, _RTLD_DI_LINKMAP, ctypes.byref(link_map)) != 0 or not link_map:
        return None
    name: Optional[bytes] = link_map.contents.l_name
    return os.fsdecode(name) if name else None


def _file_from_maps(lib: ctypes.CDLL) -> Optional[str]:
    """The mapped file that holds lib's mj_version, from /proc/self/maps."""
    try:
        address = ctypes.cast(lib.mj_version, ctypes.c_void_p).value
        with open("/proc/self/maps", encoding="utf-8", errors="surrogateescape") as maps:
            for line in maps:
                fields = line.split(maxsplit=5)  # range, perms, offset, dev, inode, path
                low, high = (int(n, 16) for n in fields[0].split("-"))
                if address is not None and low <= address < high and len(fields) == 6:
                    return fields[5].rstrip("\n")
    except (AttributeError, OSError):
        pass
    return None


def _loaded_file(lib: ctypes.CDLL) -> str:
    """The file lib was loaded from, as the loader found it (after a SONAME
    search too), with symbolic links resolved; else the name it was given."""
    name = _file_from_loader(lib) or _file_from_maps(lib)
    return os.path.realpath(name) if name else lib._name


def _declare(lib: ctypes.CDLL, where: str) -> ctypes.CDLL:
    missing = [name for name, _, _ in _FUNCTIONS if not hasattr(lib, name)]
    if missing:
        raise LibraryLoadError(
            f"{_loaded_file(lib)} ({where}) is not libmouse_jiggler: it lacks "
            f"{', '.join(missing)}. {_how_to_fix()}")
    for name, args, result in _FUNCTIONS:
        fn = getattr(lib, name)
        fn.argtypes = args
        fn.restype = result
    return lib


# Where the installed library comes from: no archive carries it.
_PACKAGE = ("the package libmouse-jiggler1, which dpkg-buildpackage builds from the "
            "libmouse_jiggler source (see its README)")


def _how_to_fix() -> str:
    if os.environ.get(ENV_VAR):
        return (f"Set {ENV_VAR} to the path of a built {SONAME}, or unset it to load "
                f"the installed one ({_PACKAGE}).")
    return f"Install {_PACKAGE}, or set {ENV_VAR} to the path of a built {SONAME}."


class _Library:
    """A library whose functions _declare() has checked and declared, each
    looked up once: a method call then costs one attribute read, not
    CDLL's lookup."""

    __slots__ = ("lib", "start", "stop", "status", "nudge_now", "idle_ms", "last_error",
                 "version")

    def __init__(self, lib: ctypes.CDLL) -> None:
        self.lib = lib
        self.start: Callable[[Optional[bytes]], int] = lib.mj_start
        self.stop: Callable[[], int] = lib.mj_stop
        self.status: Callable[[], bytes] = lib.mj_status
        self.nudge_now: Callable[[Optional[bytes]], int] = lib.mj_nudge_now
        self.idle_ms: Callable[[], int] = lib.mj_idle_ms
        self.last_error: Callable[[], bytes] = lib.mj_last_error
        self.version: Callable[[], bytes] = lib.mj_version


# The libraries loaded so far, by the name given to the loader: the
# variable's value, or the SONAME. Another value of the variable loads (or
# fails to load) its own file; a failure is not kept.
_loaded: dict[str, _Library] = {}


def _load(path: Optional[str]) -> _Library:
    where = f"{ENV_VAR}={path}" if path else f"{SONAME}, {ENV_VAR} being unset"
    try:
        lib = ctypes.CDLL(path or SONAME)
    except OSError as exc:
        raise LibraryLoadError(
            f"cannot load libmouse_jiggler ({where}): {exc}. {_how_to_fix()}") from exc
    library = _loaded[path or SONAME] = _Library(_declare(lib, where))
    return library


def load_library() -> ctypes.CDLL:
    """Load the shared library, with its functions declared.

    Loads the file that MOUSE_JIGGLER_LIBRARY names, when it is set and not
    empty; else libmouse_jiggler.so.1 through the loader's search. Nothing
    else is tried. A name loaded before gives the same library again.

    Returns:
        The library, a ctypes.CDLL, for Jiggler(library).

    Raises:
        LibraryLoadError: no file loaded (with the loader's message), or the
            file that loaded lacks the library's functions.
    """
    path = os.environ.get(ENV_VAR)
    return (_loaded.get(path or SONAME) or _load(path)).lib


# The modes the library takes; any other refuses the options.
_MODES = ("zen", "move")


def _wrong(key: str, want: type, value: object) -> TypeError:
    return TypeError(f"option {key} must be {want.__name__}, not {type(value).__name__}")


def _number(key: str, value: object) -> str:
    # A bool is an int in Python, so the numbers refuse it by name; the
    # library clamps numbers that are out of range.
    if type(value) is not int and (not isinstance(value, int) or isinstance(value, bool)):
        raise _wrong(key, int, value)
    return ',"%s":%d' % (key, value)


def _options_text(mode: Optional[str], interval_s: Optional[int], dx: Optional[int],
                  dy: Optional[int], only_when_idle: Optional[bool],
                  dry_run: Optional[bool]) -> Optional[bytes]:
    """The options given (not None) as the library's JSON text, in this
    order; None when none is given. Raises TypeError for an option of the
    wrong type, before anything is written."""
    # The usual call gives flags alone: its text is one of nine, written
    # once. (bool has no subclass: True and False are its only values, and
    # the identity tests keep 1 and 0, which hash as they do, out.)
    if (mode is None and interval_s is None and dx is None and dy is None
            and (only_when_idle is None or only_when_idle is True or only_when_idle is False)
            and (dry_run is None or dry_run is True or dry_run is False)):
        return _FLAG_TEXTS[only_when_idle, dry_run]
    return _write_options(mode, interval_s, dx, dy, only_when_idle, dry_run)


def _flag(name: str, value: object) -> str:
    """The member `name` of a boolean option, or TypeError for a value that
    is not a bool."""
    if value is True:
        return ',"%s":true' % name
    if value is False:
        return ',"%s":false' % name
    raise _wrong(name, bool, value)


def _write_options(mode: Optional[str], interval_s: Optional[int], dx: Optional[int],
                   dy: Optional[int], only_when_idle: Optional[bool],
                   dry_run: Optional[bool]) -> Optional[bytes]:
    text = ""
    if mode is not None:
        if not isinstance(mode, str):
            raise _wrong("mode", str, mode)
        # Any other string goes to the library as JSON writes it, to be
        # refused there with the library's message.
        text += f',"mode":"{mode}"' if mode in _MODES else ',"mode":' + json.dumps(mode)
    if interval_s is not None:
        text += _number("interval_s", interval_s)
    if dx is not None:
        text += _number("dx", dx)
    if dy is not None:
        text += _number("dy", dy)
    if only_when_idle is not None:
        text += _flag("only_when_idle", only_when_idle)
    if dry_run is not None:
        text += _flag("dry_run", dry_run)
    return ("{" + text[1:] + "}").encode("ascii") if text else None


_FLAG_TEXTS = {(only_when_idle, dry_run): _write_options(None, None, None, None, only_when_idle,
                                                        dry_run)
               for only_when_idle in (None, True, False) for dry_run in (None, True, False)}


class Jiggler:
    """The library's one background run and its immediate nudge.

    The library keeps one state per process, so every Jiggler drives the
    same run. Its status and error texts live in buffers that each later
    call rewrites, from any thread; every method that returns or raises
    one of them calls the library and copies the text out under one
    module-wide lock, so what it returns or raises is whole and its own.
    Any number of threads may share Jigglers.

    Options are keyword-only; one left out (None) keeps the library's
    default, and start(), nudge_now() and running() give each one's range
    and default. The numbers are ints and not bools, the flags bools, the
    mode a str; anything else raises TypeError. Numbers out of range go to
    the library, which clamps them.

    As a context manager, `with Jiggler() as j:` starts nothing and stops
    the process-wide run at its exit, whoever started that run: even
    `with Jiggler(): pass` stops a run that other code started. To run
    for the length of a block, use `with j.running(dry_run=True):`.

    Args:
        library: a ctypes.CDLL of the library, whose functions are checked
            and declared as load_library() does; by default
            load_library()'s.

    Raises:
        LibraryLoadError: the library cannot be loaded, or the library
            given lacks its functions.
    """

    def __init__(self, library: Optional[ctypes.CDLL] = None) -> None:
        if library is None:
            path = os.environ.get(ENV_VAR)
            self._f = _loaded.get(path or SONAME) or _load(path)
        else:
            self._f = _Library(_declare(library, f"given as {library._name}"))
        self._lib = self._f.lib

    def __repr__(self) -> str:
        return f"<mouse_jiggler.Jiggler of {_loaded_file(self._lib)}, version {self.version}>"

    def _call(self, fn: Callable[[Optional[bytes]], int], options: Optional[bytes],
              mode: Optional[str]) -> None:
        """Make a call that may write the error text, and raise that text
        when the call is refused. The lock is held across the call and the
        read of the text; a call of this kind made inside that stretch on
        the same thread (a signal handler's, a finalizer's) is refused."""
        global _reading_error
        with _LOCK:
            if _reading_error:
                raise RuntimeError(_INTERRUPTED)
            try:
                # Set before the library call: a handler may run as soon as
                # it returns, before any later step of this one. Whatever
                # ends the stretch, an exception too, clears it.
                _reading_error = True
                if fn(options) == 1:
                    return
                message: bytes = self._f.last_error()
            finally:
                _reading_error = False
        error = message.decode("utf-8", "replace")
        # The binding writes the options text itself, so of the library's
        # option refusals only the mode's can occur, and it comes before
        # any other: a refused call with a mode the library does not take
        # was refused for it.
        if mode is not None and mode not in _MODES:
            raise OptionsError(error)
        raise MouseJigglerError(error)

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
        """Start a background run, replacing any run going on.

        The run going on is stopped and its worker joined, the counters are
        reset and a new worker makes the first nudge interval_s seconds
        after the start, then one every interval_s seconds. On Linux only a
        dry run starts.

        Args (keyword-only; one left out or None keeps its default):
            mode: "zen" or "move" (default "zen"): the kind of nudge, as
                the header's Options section defines it (see Modes in the
                module's documentation).
            interval_s: 1 to 3600 (default 60): seconds between nudges.
            dx: -200 to 200 (default 1): horizontal offset of a nudge.
            dy: -200 to 200 (default 1): vertical offset of a nudge.
            only_when_idle: True or False (default True): nudge only while
                the user is idle.
            dry_run: True or False (default False): record nudges without
                injecting input; must be True on Linux.
            A number out of its range is clamped into it; in "move" mode,
            dx and dy both 0 make dx 1.

        Returns:
            None, once the run has started.

        Raises:
            TypeError: an unknown option, or one of the wrong type; the
                library is not called.
            OptionsError: mode is neither "zen" nor "move"; a run going on
                goes on.
            MouseJigglerError: dry_run is not True (a run going on goes
                on), or the worker thread could not be created (the run
                going on is then stopped).
            RuntimeError: called from a signal handler or finalizer that
                interrupted a start() or nudge_now() (see the module's
                documentation).
        """
        self._call(self._f.start,
                   _options_text(mode, interval_s, dx, dy, only_when_idle, dry_run), mode)

    def stop(self) -> None:
        """Stop the background run, if one goes on, and wait for its worker
        to end; once it returns, no further counted nudge happens. The
        finished run's settings and counters stay in status().

        Returns:
            None, also when no run was going on.

        Raises:
            Nothing: the library never refuses a stop.
        """
        with _LOCK:
            self._f.stop()

    def running(
        self,
        *,
        mode: Optional[str] = None,
        interval_s: Optional[int] = None,
        dx: Optional[int] = None,
        dy: Optional[int] = None,
        only_when_idle: Optional[bool] = None,
        dry_run: Optional[bool] = None,
    ) -> _Running:
        """A background run for the length of a with block.

        `with j.running(dry_run=True, interval_s=30):` starts a run on
        entry as start() does, replacing any run going on, and stops it on
        exit as stop() does, also when the block raises; the block's
        exception goes on. A running() nested in another stops the run at
        the inner exit: the outer block goes on without one.

        Args (keyword-only; one left out or None keeps its default):
            mode: "zen" or "move" (default "zen"): the kind of nudge, as
                the header's Options section defines it (see Modes in the
                module's documentation).
            interval_s: 1 to 3600 (default 60): seconds between nudges.
            dx: -200 to 200 (default 1): horizontal offset of a nudge.
            dy: -200 to 200 (default 1): vertical offset of a nudge.
            only_when_idle: True or False (default True): nudge only while
                the user is idle.
            dry_run: True or False (default False): record nudges without
                injecting input; must be True on Linux.
            A number out of its range is clamped into it; in "move" mode,
            dx and dy both 0 make dx 1.

        Returns:
            A context manager whose `as` target is this Jiggler.

        Raises:
            On entry, what start() raises (TypeError, OptionsError,
            MouseJigglerError, RuntimeError); the block does not run, and
            a run going on goes on unless the worker could not be created.
        """
        return _Running(self, (mode, interval_s, dx, dy, only_when_idle, dry_run))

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
        """Make one nudge now, apart from any background run: it counts no
        nudge and does not move the schedule; of status() it changes only
        "last_method". On Linux only a dry run succeeds.

        Args (keyword-only; one left out or None keeps its default):
            mode: "zen" or "move" (default "zen"): the kind of nudge, as
                the header's Options section defines it (see Modes in the
                module's documentation).
            interval_s: 1 to 3600 (default 60): read and clamped, unused.
            dx: -200 to 200 (default 1): horizontal offset of the nudge.
            dy: -200 to 200 (default 1): vertical offset of the nudge.
            only_when_idle: True or False (default True): nudge only while
                the user is idle.
            dry_run: True or False (default False): record the nudge
                without injecting input; must be True on Linux.
            A number out of its range is clamped into it; in "move" mode,
            dx and dy both 0 make dx 1.

        Returns:
            None, once the nudge is made.

        Raises:
            TypeError: an unknown option, or one of the wrong type; the
                library is not called.
            OptionsError: mode is neither "zen" nor "move".
            MouseJigglerError: dry_run is not True.
            RuntimeError: called from a signal handler or finalizer that
                interrupted a start() or nudge_now() (see the module's
                documentation).
        """
        self._call(self._f.nudge_now,
                   _options_text(mode, interval_s, dx, dy, only_when_idle, dry_run), mode)

    def status(self) -> Status:
        """The library's state, read at one moment.

        Returns:
            The status document as a Status, a dict of its nineteen
            members in the library's order (see Status).

        Raises:
            Nothing: the library always answers.
        """
        with _LOCK:
            text: bytes = self._f.status()
        status: Status = json.loads(text.decode("utf-8"))
        return status

    def idle_ms(self) -> int:
        """The user's idle time.

        Returns:
            The idle time in milliseconds; -1 where it is not available,
            which on Linux is always.

        Raises:
            Nothing.
        """
        return int(self._f.idle_ms())

    @property
    def last_error(self) -> str:
        """The message of the last refusal.

        Returns:
            The library's message, the text of the last refused start() or
            nudge_now(); '' before any refusal and after a start that
            succeeded.

        Raises:
            Nothing.
        """
        with _LOCK:
            text: bytes = self._f.last_error()
        return text.decode("utf-8", "replace")

    @property
    def version(self) -> str:
        """The version of the library that is loaded.

        Returns:
            "MAJOR.MINOR.PATCH", as mj_version() gives it.

        Raises:
            Nothing.
        """
        text: bytes = self._f.version()
        return text.decode("ascii")

    def __enter__(self) -> Jiggler:
        return self

    def __exit__(self, *exc: object) -> None:
        self.stop()


class _Running:
    """What Jiggler.running() returns: starts the run on entry, stops it on
    exit, whatever ends the block (KeyboardInterrupt and SystemExit too)."""

    __slots__ = ("_jiggler", "_options")

    def __init__(self, jiggler: Jiggler,
                 options: tuple[Optional[str], Optional[int], Optional[int], Optional[int],
                                Optional[bool], Optional[bool]]) -> None:
        self._jiggler = jiggler
        self._options = options

    def __enter__(self) -> Jiggler:
        mode, interval_s, dx, dy, only_when_idle, dry_run = self._options
        self._jiggler.start(mode=mode, interval_s=interval_s, dx=dx, dy=dy,
                            only_when_idle=only_when_idle, dry_run=dry_run)
        return self._jiggler

    def __exit__(self, kind: Optional[type[BaseException]], error: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None:
        self._jiggler.stop()
