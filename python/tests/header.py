"""The public header, read for what the binding's tests expect of the library.

The header, include/mouse_jiggler.h, is the reference for the options table,
the status document's members and the error texts; the tests take them
from there instead of keeping copies. They find it through the environment
variable MJ_HEADER, which ctest sets (and the Debian build, which runs the
tests from a copy of this directory); without it they are skipped.
"""

import ast
import functools
import os
import re
import unittest
from typing import Dict, List, NamedTuple

VARIABLE = "MJ_HEADER"


class Option(NamedTuple):
    key: str
    default: str  # as the header writes it: "zen", 60, true
    range: str  # "zen" or "move", 1 to 3600, true or false


class ErrorText(NamedTuple):
    text: str
    when: str  # the explanation below it: the calls that report it, and when


class Header(NamedTuple):
    path: str
    options: List[Option]
    status_members: List[str]
    error_texts: List[ErrorText]

    def error_about(self, key: str) -> str:
        """The error text whose explanation names the option key (in quotes)."""
        found = [e.text for e in self.error_texts if f'"{key}"' in e.when]
        if len(found) != 1:
            raise AssertionError(f"{self.path}: {len(found)} error texts explained by \"{key}\"")
        return found[0]


def _sections(path: str) -> Dict[str, List[str]]:
    """The lines of each comment section (a title over a line of "=", up to
    the comment's end), without their leading " * "."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    sections: Dict[str, List[str]] = {}
    current = None
    for line, below in zip(lines, lines[1:] + [""]):
        text = re.sub(r"^ \* ?", "", line)
        if re.fullmatch(r" \* =+", below):
            current = sections.setdefault(text.strip(), [])
        elif line.strip() == "*/":
            current = None
        elif current is not None:
            current.append(text)
    return sections


def _read(path: str) -> Header:
    sections = _sections(path)

    def section(title: str) -> List[str]:
        if title not in sections:
            raise AssertionError(f"{path}: no section {title!r}")
        return sections[title]

    options = []
    for line in section("Options"):
        row = re.fullmatch(r'\s+"(\w+)"\s{2,}(\S.*?)\s{2,}(\S.*?)\s{2,}\S.*', line)
        if row:
            options.append(Option(*row.groups()))
    members = [m.group(1) for m in map(re.compile(r'\s+\d+\s+"(\w+)"').match, section("Status document"))
               if m]
    errors = []
    body = section("Error texts")
    for i, line in enumerate(body):
        if line.startswith('  "'):
            when = []
            for more in body[i + 1:]:
                if not more.startswith("    "):
                    break
                when.append(more.strip())
            # The header writes them as C string literals, whose only escape
            # here is \", which a Python literal reads the same.
            errors.append(ErrorText(ast.literal_eval(line.strip()), " ".join(when)))
    if not options or not members or not errors:
        raise AssertionError(f"{path}: no options table, status members or error texts found")
    return Header(path, options, members, errors)


@functools.lru_cache(maxsize=None)
def _cached(path: str) -> Header:
    return _read(path)


def load() -> Header:
    """The header MJ_HEADER names; raises SkipTest when it is unset."""
    path = os.environ.get(VARIABLE)
    if not path:
        raise unittest.SkipTest(
            f"{VARIABLE} is unset: it names include/mouse_jiggler.h, whose options, status "
            "members and error texts these tests expect (ctest and the Debian build set it)")
    return _cached(path)
