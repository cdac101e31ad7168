"""mj_host against services that answer late, in part or wrongly, and on a
locked session, on real dbus-daemons with private buses.

The services are python3-dbusmock stand-ins: this project's
org.freedesktop.ScreenSaver (dbusmock_screensaver.py) and python3-dbusmock's
own logind template on a private system bus, whose session object has the
LockedHint and SetLockedHint of the real one. What is checked is what
mj_host says and counts, and the calls the stand-ins logged.

GROUP counts: with a service that takes 80 ms to grant the inhibitor, every
nudge the library counts is performed, skipped or failed on the last line,
run after run; a service without SimulateUserActivity has its inhibitor
held for the whole run.
GROUP messages: a reply of the wrong type to Inhibit, and an error whose
text carries escape sequences.
GROUP locked: while logind says that the session is locked, no nudge is
carried out (each is counted as skipped, and said once), the inhibitor
stays held, and nudges go on once it is unlocked; for the session that
XDG_SESSION_ID names and for the caller's own ("auto").

    check_dbus_service.py HOST GROUP

Run by the Python that sees python3-dbusmock (Debian's /usr/bin/python3);
exits 77 (skipped) when dbus-daemon or python3-dbusmock is missing.
"""

import json
import os
import signal
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # the fixture is imported from the source tree
import dbus_fixture as fx  # noqa: E402
from dbus_fixture import OPTIONS, Host, Session, calls, check, run  # noqa: E402

HOST, GROUP = fx.host_and_group(("counts", "messages", "locked"))
RUNS = 10


def last_documents(lines):
    docs = [json.loads(line) for line in lines if line.startswith("{")]
    return docs[-1] if docs else {"host": {}, "library": {}}


def slow_grant(tmp, i):
    """One run of 3 s at 1 s against a service that grants after 80 ms."""
    what = "80 ms to grant, run %d" % i
    with Session(os.path.join(tmp, "slow-%d" % i)) as s:
        mock = s.screensaver({"inhibit_delay_s": 0.08})
        status, lines, err = run(s.env(), "--mechanism=screensaver", "--json", OPTIONS,
                                 "--seconds=3")
        last = last_documents(lines)
        host, nudges = last["host"], last["library"].get("nudges", -1)
        accounted = host.get("performed", 0) + host.get("skipped", 0) + host.get("failed", 0)
        simulated = [n for n, _ in calls(mock)].count("SimulateUserActivity")
        check(status == 0 and nudges >= 2 and accounted == nudges
              and simulated == host.get("performed"),
              what + ": performed + skipped + failed = the library's %d nudges "
              "(performed %s, SimulateUserActivity %d)" % (nudges, host.get("performed"),
                                                           simulated), status, err, host)


def inhibitor_alone(tmp):
    """A ScreenSaver service with only Inhibit and UnInhibit."""
    what = "a service without SimulateUserActivity"
    with Session(os.path.join(tmp, "inhibit-only")) as s:
        mock = s.screensaver({"simulates": False})
        host = Host(s.env(), "--mechanism=screensaver", "--json", OPTIONS, "--seconds=3")
        # Still held once the third interval has begun (the run's first
        # line comes with the hold, at its start).
        host.wait_for(lambda r: r["holding"] == 1)
        time.sleep(2.3)
        held_late = host.proc.poll() is None and len(mock.GetInhibitors()) == 1
        status, lines, err = host.finish()
        last = last_documents(lines)
        check(held_late, what + ": the inhibitor is held in the run's third second",
              host.records())
        check(status == 0 and last["host"].get("method") == "inhibit"
              and last["host"].get("error") == "" and last["library"].get("nudges", 0) >= 2,
              what + ": the run of 3 intervals ends with exit 0, method inhibit", status, err,
              last)
        check(err == "mj_host: screensaver: the service has no SimulateUserActivity: its "
              "inhibitor alone is held\n", what + ": said once", err)
        check([n for n, _ in calls(mock)] == ["Inhibit", "UnInhibit"]
              and mock.GetInhibitors() == [],
              what + ": Inhibit at the start, UnInhibit at the end, nothing else", calls(mock))


# what the service answers Inhibit with, and what mj_host must say
ANSWERS = [
    ("a string instead of a cookie", "string",
     "mj_host: screensaver: Inhibit's reply is of type 's', not 'u'\n"),
    ("an error whose text has escape sequences",
     "refused \x1b]0;owned\x07 by \x1b[2J\x1b[31mred\x9b1m text\x7f",
     "mj_host: screensaver: org.freedesktop.ScreenSaver.Error.Refused: "
     "refused ]0;owned by [2J[31mred1m text\n"),
]


def wrong_answer(tmp, name, answer, want):
    what = "Inhibit answered with " + name
    with Session(os.path.join(tmp, "answer-" + answer[:6].strip("\x1b "))) as s:
        mock = s.screensaver({"inhibit_answer": answer})
        status, lines, err = run(s.env(), "--mechanism=screensaver", "--json", "--seconds=5")
        check(status == 1 and lines == [] and err == want,
              what + ": exit 1 before starting, with %r" % want, status, lines, repr(err))
        check([n for n, _ in calls(mock)] == ["Inhibit"], what + ": no other call", calls(mock))


# the environment that names the session, and the session's id at logind
SESSIONS = [("XDG_SESSION_ID", "c7"), ("the caller's own", "auto")]


def locked(tmp, how, session_id):
    what = "a locked session (%s)" % how
    with Session(os.path.join(tmp, "locked-" + session_id)) as s:
        mock = s.screensaver()
        logind = s.logind()
        path = logind.AddSession(session_id, "seat0", os.getuid(), "user", True)
        hint = fx.dbus.Interface(s.system_bus.get_object("org.freedesktop.login1", path),
                                 "org.freedesktop.login1.Session")
        env = s.env()
        if session_id != "auto":
            env["XDG_SESSION_ID"] = session_id
        host = Host(env, "--mechanism=screensaver", "--json", OPTIONS)
        host.wait_for(lambda r: r["performed"] >= 1)
        hint.SetLockedHint(True)
        performed = max(r["performed"] for r in host.records())
        skipped = host.wait_for(lambda r: r["skipped"] >= 2)
        during = [r for r in host.records() if r["skipped"] >= 1]
        check(skipped and all(r["performed"] <= performed + 1 for r in during),
              what + ": nudges are skipped while it is locked", host.records()[-1])
        check(len(mock.GetInhibitors()) == 1 and all(r["holding"] == 1 for r in during),
              what + ": the inhibitor stays held", mock.GetInhibitors())
        hint.SetLockedHint(False)
        last_skipped = max(r["skipped"] for r in host.records())
        back = host.wait_for(lambda r: r["performed"] >= performed + 3)
        check(back and max(r["skipped"] for r in host.records()) <= last_skipped + 1,
              what + ": nudges are carried out again once it is unlocked", host.records()[-1])
        host.proc.send_signal(signal.SIGTERM)
        status, lines, err = host.finish()
        last = last_documents(lines)
        simulated = [n for n, _ in calls(mock)].count("SimulateUserActivity")
        check(status == -signal.SIGTERM
              and last["host"].get("performed", 0) + last["host"].get("skipped", 0)
              == last["library"].get("nudges") and simulated == last["host"].get("performed"),
              what + ": each nudge performed or skipped, a SimulateUserActivity for each "
              "performed", last, simulated)
        check(err == "mj_host: the session is locked: nudges are left out until it is "
              "unlocked\n", what + ": said once", err)


def main():
    with tempfile.TemporaryDirectory(prefix="mj_host_service.") as tmp:
        if GROUP == "counts":
            fx.parallel(lambda: inhibitor_alone(tmp),
                        *[lambda i=i: slow_grant(tmp, i) for i in range(RUNS)])
        elif GROUP == "messages":
            fx.parallel(*[lambda c=c: wrong_answer(tmp, *c) for c in ANSWERS])
        else:
            fx.parallel(*[lambda c=c: locked(tmp, *c) for c in SESSIONS])
    return fx.finish()


if __name__ == "__main__":
    sys.exit(main())
