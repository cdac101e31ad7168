"""mj_host's bash completion, in an interactive bash on a pseudo-terminal,
as a user's Tab reaches it: bash-completion's own loader, the script, and
readline listing what it offers.

--mechanism= offers every mechanism that --mechanism takes (as the usage
error for an unknown one names them), --mode= its two values, an option's
prefix the options of --help, and a word after the options the commands
on PATH, as COMMAND.

    check_mj_host_completion.py HOST SCRIPT

Exits 77 (skipped) where bash-completion is not installed.
"""

import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # the module is imported from the source tree
import harness  # noqa: E402
from harness import LIMIT_S, check  # noqa: E402

HOST, SCRIPT = sys.argv[1], sys.argv[2]
BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"
PROMPT = "mj-test$ "


class Shell:
    """An interactive bash whose completions are listed one per line."""

    def __init__(self, scratch):
        bindir = os.path.join(scratch, "bin")
        os.mkdir(bindir)
        # The completion is registered for the name mj_host.
        os.symlink(os.path.abspath(HOST), os.path.join(bindir, "mj_host"))
        rc = os.path.join(scratch, "bashrc")
        with open(rc, "w") as f:
            f.write("source %s\nsource %s\n" % (BASH_COMPLETION, SCRIPT))
            for setting in ("show-all-if-ambiguous on", "completion-query-items 0",
                            "page-completions off", "completion-display-width 0",
                            "bell-style none", "enable-bracketed-paste off"):
                f.write("bind 'set %s'\n" % setting)
            f.write("PATH=%s:$PATH\nPS1='%s'\n" % (bindir, PROMPT))
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                os.execvpe("bash", ["bash", "--noprofile", "--rcfile", rc, "-i"],
                           dict(os.environ, TERM="dumb", INPUTRC="/dev/null", HISTFILE="/dev/null"))
            finally:
                os._exit(127)
        self.output = ""
        self.read_until(lambda out: out.endswith(PROMPT))

    def read_until(self, done):
        deadline = time.monotonic() + LIMIT_S
        while not done(self.output) and time.monotonic() < deadline:
            ready, _, _ = select.select([self.fd], [], [], 0.1)
            if ready:
                try:
                    self.output += os.read(self.fd, 4096).decode(errors="replace")
                except OSError:
                    break
        return done(self.output)

    def complete(self, line):
        """Tab after `line`: the candidates it lists (none where it has one
        to insert) and the line as it stands after it. The line then runs
        as the arguments of an echo, whose output is the line read back
        once the completion is done (readline takes the keys in turn)."""
        self.output = ""
        os.write(self.fd, line.encode() + b"\t\x01echo MJ:\n")
        if not self.read_until(lambda out: re.search(r"(?m)^MJ:.*\n", out.replace("\r", ""))):
            return None, None
        lines = self.output.split("\r\n")
        final = re.findall(r"(?m)^MJ:(.*)\r$", self.output)[-1]
        # A list comes as lines of their own after the line typed, before
        # the prompt is drawn again; a single completion prints none.
        listed = []
        for shown in lines[1:]:
            if shown.startswith(PROMPT) or shown.startswith("MJ:"):
                break
            listed.append(shown)
        self.read_until(lambda out: out.endswith(PROMPT))
        return sorted(listed), final

    def close(self):
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)
        os.close(self.fd)


def mechanisms():
    """The names that --mechanism takes, from the usage error for one it
    does not: "--mechanism takes auto, none, x11, ... or logind, not 'X'"."""
    run = subprocess.run([HOST, "--mechanism=X", "--seconds=0"], capture_output=True,
                         text=True, timeout=LIMIT_S)
    found = re.search(r"--mechanism takes (.*), not 'X'", run.stderr)
    if not found:
        return None
    return sorted(re.split(r", | or ", found.group(1)))


def CASES(names):
    """line typed, what Tab lists, the line after it, what it shows."""
    return [
        ("mj_host --mechanism=", names, "mj_host --mechanism=", "every mechanism"),
        ("mj_host --json --mechanism ", names, "mj_host --json --mechanism",
         "every mechanism, the value a word of its own"),
        ("mj_host --mechanism=x", [], "mj_host --mechanism=x11", "a mechanism's prefix"),
        ("mj_host --mode=", ["move", "zen"], "mj_host --mode=", "the modes"),
        ("mj_host --inter", [], "mj_host --interval=", "an option of --help, with its ="),
        ("mj_host --interval 5 mj_ho", [], "mj_host --interval 5 mj_host",
         "COMMAND, after an option's value"),
        ("mj_host --interval=5 -- mj_host --mechanism=", names,
         "mj_host --interval=5 -- mj_host --mechanism=", "COMMAND's words, as COMMAND's"),
    ]


def main():
    if not os.path.exists(BASH_COMPLETION) or shutil.which("bash") is None:
        print("skipped: %s not found (package bash-completion)" % BASH_COMPLETION)
        sys.exit(77)
    names = mechanisms()
    if not check(names is not None and len(names) >= 3,
                 "the usage error names the mechanisms: %r" % names):
        sys.exit(1)
    with tempfile.TemporaryDirectory() as scratch:
        shell = Shell(scratch)
        try:
            for line, want_listed, want_final, what in CASES(names):
                listed, final = shell.complete(line)
                check(listed == want_listed and final == want_final,
                      "%s: %r lists %r, then reads %r" % (what, line, listed, final),
                      shell.output)
        finally:
            shell.close()
    sys.exit(1 if harness.failed() else 0)


main()
