#!/usr/bin/env python3
"""Runs the code blocks of README.md's "Using it" section as they stand.

Usage: check_readme.py SOURCE_DIR

The blocks run in the order they appear, with HOME set to an empty scratch
directory, so that the README's "$HOME/.local" is a scratch prefix:

- an "sh" block runs in a shell of its own in the host's directory;
- an "sh source-tree" block runs in a copy of the source tree;
- an "sh system" block installs packages system-wide and is left out here
  (CI's package step builds, installs and uses the packages as it shows);
- any other block after a line ending in a file name in backticks and a
  colon ("`host.c`:") is written to that file in the host's directory.

"<repository>" and "<commit>" in a block stand for a git repository of the
copied source tree and its one commit, so that a FetchContent example runs
offline.

Any other block fails the test, and so does a file that no other block uses:
everything the section shows is run. A missing tool skips the test (exit 77).
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SECTION = "## Using it"
SKIP = 77
# Commands the blocks use, and the Debian package that brings each.
TOOLS = {"cc": "build-essential", "cmake": "cmake", "git": "git", "pkg-config": "pkg-config"}
# The system's Python, which the Python block names, and the modules it
# imports there with the Debian package that brings each.
SYSTEM_PYTHON = "/usr/bin/python3"
PYTHON_MODULES = {"ensurepip, venv": "python3-venv", "flit_core.buildapi": "flit"}
# Variables that would let a block work only because the caller set them.
SCRUBBED = ("PKG_CONFIG_PATH", "LD_LIBRARY_PATH", "CMAKE_PREFIX_PATH", "PYTHONPATH",
            "PYTHONHOME", "VIRTUAL_ENV", "MOUSE_JIGGLER_LIBRARY")

FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})(.*)$")
FILE_LEAD = re.compile(r"`([A-Za-z0-9_.-]+)`:\s*$")
LEFT_OUT = {"system": "installs packages system-wide"}
# Files of the source tree that must be the README's block of that name:
# the example host that the -dev package ships.
COPIES = {"host.c": "examples/host.c"}


class Block:
    def __init__(self, line, info, lead, text):
        self.line = line  # 1-based line of the opening fence in README.md
        self.info = info.split()
        self.text = text
        # A command is never taken for a file, whatever its lead says.
        match = FILE_LEAD.search(lead) if self.info[:1] != ["sh"] else None
        self.file = match.group(1) if match else None

    def where(self):
        return f"README.md:{self.line}"


def section_lines(readme):
    """(number, text) of each line of the section, HTML comments blanked."""
    with open(readme, encoding="utf-8") as f:
        lines = f.read().split("\n")
    try:
        start = lines.index(SECTION)
    except ValueError:
        sys.exit(f'FAILED: README.md has no "{SECTION}" section')
    out, in_comment = [], False
    for number, text in enumerate(lines[start + 1:], start + 2):
        if text.startswith("## "):
            break
        if in_comment or text.lstrip().startswith("<!--"):
            in_comment = "-->" not in text
            text = ""
        out.append((number, text))
    return out


def is_closing(text, fence):
    closing = FENCE.match(text)
    return bool(closing) and closing.group(1).startswith(fence) and not closing.group(2).strip()


def parse_blocks(lines):
    blocks, lead, i = [], "", 0
    while i < len(lines):
        number, text = lines[i]
        opening = FENCE.match(text)
        if not opening:
            if text.strip():
                lead = text
            i += 1
            continue
        fence, body = opening.group(1), []
        i += 1
        while i < len(lines) and not is_closing(lines[i][1], fence):
            body.append(lines[i][1])
            i += 1
        if i == len(lines):
            sys.exit(f"FAILED: README.md:{number}: the block is never closed")
        blocks.append(Block(number, opening.group(2), lead, "\n".join(body) + "\n"))
        lead, i = "", i + 1
    return blocks


def uses(block, name):
    """Whether the block names the file, or configures the CMakeLists.txt it is."""
    return name in block.text or (name == "CMakeLists.txt" and "cmake -S ." in block.text)


def check_blocks(blocks):
    """Every block is a file or a command, and every file is used."""
    problems = []
    for b in blocks:
        kinds = [["sh"], ["sh", "source-tree"]] + [["sh", kind] for kind in LEFT_OUT]
        if b.file is None and b.info not in kinds:
            problems.append(f"{b.where()}: a block that is neither a file nor an sh command "
                            f"(info string {' '.join(b.info)!r})")
        if b.file and not any(uses(other, b.file) for other in blocks if other is not b):
            problems.append(f"{b.where()}: `{b.file}` is written but no other block uses it")
    if not blocks:
        problems.append(f'the "{SECTION}" section has no blocks')
    return problems


def missing_tools():
    missing = [f"{tool} (package {package})" for tool, package in TOOLS.items() if not shutil.which(tool)]
    if not os.access(SYSTEM_PYTHON, os.X_OK):
        return missing + [f"{SYSTEM_PYTHON} (package python3)"]
    for modules, package in PYTHON_MODULES.items():
        probe = subprocess.run([SYSTEM_PYTHON, "-c", f"import {modules}"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if probe.returncode != 0:
            missing.append(f"{modules} for {SYSTEM_PYTHON} (package {package})")
    return missing


def copy_source(source, dest):
    """Copy the files git knows of, tracked or not ignored; without a checkout
    of its own at the top (no git, or a copy inside another repository's
    ignored build tree), everything but build/."""
    listing = None
    if shutil.which("git"):
        top = subprocess.run(["git", "-C", source, "rev-parse", "--show-toplevel"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if top.returncode == 0 and os.path.samefile(top.stdout.decode().strip(), source):
            listing = subprocess.run(
                ["git", "-C", source, "ls-files", "-z", "--cached", "--others",
                 "--exclude-standard"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if listing is None or listing.returncode != 0:
        shutil.copytree(source, dest, symlinks=True,
                        ignore=shutil.ignore_patterns("build", "build-*", ".git", "__pycache__"))
        return
    for name in filter(None, listing.stdout.decode().split("\0")):
        src = os.path.join(source, name)
        if os.path.lexists(src):
            os.makedirs(os.path.dirname(os.path.join(dest, name)), exist_ok=True)
            shutil.copy2(src, os.path.join(dest, name), follow_symlinks=False)


def show_tree(home):
    """The top of the scratch HOME, to show where an install put things."""
    print("The scratch HOME holds:")
    for root, subdirs, files in os.walk(home):
        depth = os.path.relpath(root, home).count(os.sep)
        print(f"  {os.path.relpath(root, home)}/ {' '.join(sorted(files)[:8])}")
        if depth >= 2:
            subdirs.clear()


def make_repository(tree, env):
    """Commits the copied source tree, for "<repository>" and "<commit>"."""
    git = ["git", "-C", tree, "-c", "user.name=readme", "-c", "user.email=readme@invalid"]
    for args in (["init", "-q"], ["add", "-A"], ["commit", "-q", "-m", "readme"]):
        subprocess.run(git + args, check=True, env=env, stdout=subprocess.DEVNULL)
    head = subprocess.run(git + ["rev-parse", "HEAD"], check=True, env=env,
                          stdout=subprocess.PIPE).stdout.decode().strip()
    return {"<repository>": tree, "<commit>": head}


def run_blocks(blocks, dirs, env, words):
    started = time.monotonic()
    for b in blocks:
        text = b.text
        for word, value in words.items():
            text = text.replace(word, value)
        if len(b.info) == 2 and b.info[1] in LEFT_OUT:
            print(f"== {b.where()}: left out, it {LEFT_OUT[b.info[1]]}", flush=True)
            continue
        if b.file:
            with open(os.path.join(dirs["host"], b.file), "w", encoding="utf-8") as f:
                f.write(text)
            print(f"== {b.where()}: wrote {b.file}", flush=True)
            if b.file in COPIES:
                with open(os.path.join(dirs["source-tree"], COPIES[b.file]), encoding="utf-8") as f:
                    if f.read() != text:
                        print(f"FAILED {COPIES[b.file]} is not the block at {b.where()}", flush=True)
                        return False
            continue
        cwd = dirs["source-tree" if "source-tree" in b.info else "host"]
        print(f"== {b.where()}: sh in the {'source tree' if cwd == dirs['source-tree'] else 'host directory'}",
              flush=True)
        t = time.monotonic()
        result = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", text],
                                cwd=cwd, env=dict(env, PWD=cwd), stderr=subprocess.STDOUT)
        print(f"   ({time.monotonic() - t:.1f} s)", flush=True)
        if result.returncode != 0:
            print(f"FAILED: {b.where()}: exit code {result.returncode} from:\n{text}")
            show_tree(dirs["home"])
            return False
    print(f"all {len(blocks)} blocks of \"{SECTION}\" ran in {time.monotonic() - started:.1f} s")
    return True


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    source = os.path.abspath(sys.argv[1])
    blocks = parse_blocks(section_lines(os.path.join(source, "README.md")))
    problems = check_blocks(blocks)
    if problems:
        print("\n".join("FAILED: " + p for p in problems))
        return 1
    missing = missing_tools()
    if missing:
        print("skipped: the README's snippets need " + ", ".join(missing))
        return SKIP

    scratch = tempfile.mkdtemp(prefix="mj-readme-")
    try:
        dirs = {d: os.path.join(scratch, d) for d in ("home", "host", "source-tree")}
        os.makedirs(dirs["home"])
        os.makedirs(dirs["host"])
        copy_source(source, dirs["source-tree"])
        env = {k: v for k, v in os.environ.items() if k not in SCRUBBED}
        env["HOME"] = dirs["home"]
        words = make_repository(dirs["source-tree"], env)
        return 0 if run_blocks(blocks, dirs, env, words) else 1
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
