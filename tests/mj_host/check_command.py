"""mj_host keeping the session awake for a command it runs, or for a process
it watches (--pid), with the mechanism none.

COMMAND's exit status is mj_host's (128 + N for a signal); its standard
output is its own, mj_host's status going to standard error; it starts
with mj_host's signal mask and dispositions and none of mj_host's own
descriptors. A SIGTERM sent to mj_host reaches COMMAND once, mj_host waits
for it and then ends by that signal; a Ctrl-C on the terminal reaches
both, and mj_host does not send it again. --pid ends when that process
ends, and a stop signal leaves that process alone.

    check_command.py HOST
"""

import os
import pty
import re
import select
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # the module is imported from the source tree
import harness  # noqa: E402
from harness import LIMIT_S, check  # noqa: E402

HOST = sys.argv[1]
NONE = "--mechanism=none"

# A command that says it is ready, counts the SIGINTs and SIGTERMs it gets
# until a second after the first (or 30 s), prints the count and exits 3.
COUNTER = ("n=0; trap 'n=$((n+1))' INT TERM; echo ready; i=0; "
           "while [ $n -eq 0 ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done; "
           "sleep 1; echo \"got $n\"; exit 3")


def run(*args, **kw):
    return subprocess.run([HOST, NONE, *args], capture_output=True, text=True,
                          timeout=LIMIT_S, **kw)


def check_exit_statuses():
    for command, want, what in (
            ("exit 7", 7, "its exit status"),
            ("exit 0", 0, "success"),
            ("kill -KILL $$", 137, "128 + 9 where SIGKILL ended it"),
            ("kill -TERM $$", 143, "128 + 15 where SIGTERM ended it")):
        r = run("--", "sh", "-c", command)
        check(r.returncode == want, "COMMAND %r: %s, %d (got %d)"
              % (command, what, want, r.returncode), r.stderr)


def check_output_and_start():
    r = run("--interval=1", "sh", "-c", "echo out; echo err >&2; sleep 1.5")
    status = [line for line in r.stderr.splitlines() if line != "err"]
    check(r.returncode == 0 and r.stdout == "out\n", "standard output is COMMAND's alone: %r"
          % r.stdout, r.stderr)
    check(status and status[0].startswith("mouse_jiggler ") and "err" in r.stderr.splitlines()
          and status[-1].startswith("none  stopped  nudges 1"),
          "the status goes to standard error, as lines: %r" % status)
    check("\r" not in r.stderr and "\x1b" not in r.stderr, "no line is redrawn", r.stderr)
    r = run("--json", "sh", "-c", "echo out")
    check(r.stdout == "out\n" and r.stderr.startswith('{"host":{"mechanism":"none"'),
          "--json: the JSON lines go to standard error", r.stdout + r.stderr)

    # The command inherits 0, 1 and 2 alone: not the signalfd, the
    # writer's pipe nor the pidfd that mj_host holds.
    probe = ("import os\n"
             "def is_open(fd):\n"
             "    try:\n"
             "        os.fstat(fd)\n"
             "        return True\n"
             "    except OSError:\n"
             "        return False\n"
             "print([fd for fd in range(3, 1024) if is_open(fd)])\n")
    r = run(sys.executable, "-c", probe)
    check(r.returncode == 0 and r.stdout == "[]\n",
          "COMMAND gets none of mj_host's descriptors: %s" % r.stdout.strip(), r.stderr)

    # Its signal mask and ignored signals are those mj_host started with
    # (of the signals 1 to 31: glibc's posix_spawn leaves its own two
    # internal ones, 32 and 33, ignored in every program it starts).
    masks = "grep -E '^Sig(Blk|Ign):' /proc/$$/status"

    def standard(status):
        return {line.split(":")[0]: int(line.split()[1], 16) & 0x7FFFFFFF
                for line in status.splitlines()}

    alone = subprocess.run(["sh", "-c", masks], capture_output=True, text=True,
                           timeout=LIMIT_S).stdout
    r = run("sh", "-c", masks)
    check(r.returncode == 0 and standard(r.stdout) == standard(alone) and alone != "",
          "COMMAND's signal mask and ignored signals are mj_host's at its start: %r"
          % r.stdout, alone)


def check_sigterm():
    """SIGTERM to mj_host: COMMAND gets it once and is waited for."""
    ready, out, status = harness.signalled([HOST, NONE, "sh", "-c", COUNTER])
    check(ready == "ready\n" and out == "got 1\n" and status == -signal.SIGTERM,
          "SIGTERM reaches COMMAND once, which mj_host waits for, then ends by it "
          "(%r, wait status %r)" % (out, status))


def check_terminal_sigint():
    """Ctrl-C on mj_host's terminal reaches COMMAND from the terminal,
    and mj_host sends it no second SIGINT."""
    pid, fd = pty.fork()
    if pid == 0:
        try:
            signal.signal(signal.SIGINT, signal.SIG_DFL)
            os.execv(HOST, [HOST, NONE, "sh", "-c", COUNTER])
        finally:
            os._exit(127)
    output = b""
    deadline = time.monotonic() + LIMIT_S
    sent = False
    try:
        while time.monotonic() < deadline:
            if not sent and b"ready" in output:
                os.write(fd, b"\x03")  # the terminal's INTR character
                sent = True
            ready, _, _ = select.select([fd], [], [], 0.1)
            if ready:
                try:
                    data = os.read(fd, 4096)
                except OSError:  # EIO: the host has ended
                    data = b""
                if not data:
                    break
                output += data
    finally:
        if time.monotonic() >= deadline:
            os.kill(pid, signal.SIGKILL)
        _, status = os.waitpid(pid, 0)
        os.close(fd)
    got = re.search(rb"got (\d+)", output)
    check(sent and got is not None and got.group(1) == b"1" and os.WIFSIGNALED(status)
          and os.WTERMSIG(status) == signal.SIGINT,
          "Ctrl-C reaches COMMAND once, from the terminal alone; mj_host ends by SIGINT "
          "(wait status %r)" % status, output.decode(errors="replace")[-600:])


def check_pid():
    sleeper = subprocess.Popen(["sleep", "2"])
    started = time.monotonic()
    try:
        r = run("--pid=%d" % sleeper.pid)
        took = time.monotonic() - started
        check(r.returncode == 0 and took < 3.5 and sleeper.poll() is not None,
              "--pid of a 2 s process ends with it, exit 0 (%.1f s)" % took, r.stderr)
    finally:
        sleeper.kill()
        sleeper.wait()

    sleeper = subprocess.Popen(["sleep", "60"])
    try:
        first, _, status = harness.signalled([HOST, NONE, "--json", "--pid=%d" % sleeper.pid])
        check(first.startswith('{"host":') and status == -signal.SIGTERM
              and sleeper.poll() is None,
              "SIGTERM ends a --pid run by that signal and leaves the process alone "
              "(wait status %r)" % status)
    finally:
        sleeper.kill()
        sleeper.wait()

    # A process that has ended and been reaped is not there.
    gone = subprocess.Popen(["true"])
    gone.wait()
    r = run("--pid=%d" % gone.pid)
    check(r.returncode == 1 and r.stderr == "mj_host: --pid=%d: No such process\n" % gone.pid
          and r.stdout == "", "--pid of a process that is gone is an error: %r" % r.stderr)


check_exit_statuses()
check_output_and_start()
check_sigterm()
check_terminal_sigint()
check_pid()
sys.exit(1 if harness.failed() else 0)
