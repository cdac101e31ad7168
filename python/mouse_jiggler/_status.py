"""The type of the status document, apart from the module: typing, which
TypedDict needs, takes longer to import than the rest of the binding, and
the module imports this only when Status is first asked for."""

from typing import TypedDict


class Status(TypedDict):
    """The status document of mj_status(), member for member, in order.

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
