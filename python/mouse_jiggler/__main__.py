"""python3 -m mouse_jiggler: which library the binding loads, and its state.

Prints the package and the library file the loader opened, the library's
version and one status document, and exits 0. When the library cannot be
loaded it prints why on standard error and exits 1. A reader that stops
reading early (`| head -n 1`) ends it quietly, with exit status 1.
"""

import argparse
import json
import os
import sys
from typing import List, Optional

from . import Jiggler, LibraryLoadError, __version__, _loaded_file


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(
        prog="python3 -m mouse_jiggler",
        description="Print the libmouse_jiggler file that the binding loads, its version and "
                    "its status document; or why it cannot be loaded (exit status 1).")
    parser.parse_args(argv)
    try:
        j = Jiggler()
    except LibraryLoadError as e:
        print(e, file=sys.stderr)
        return 1
    package = os.path.dirname(os.path.abspath(__file__))
    print(f"package: mouse_jiggler {__version__} in {package}")
    print(f"library: {_loaded_file(j._lib)}")
    print(f"version: {j.version}")
    # The library's own document: compact, as mj_status() writes it.
    print(f"status: {json.dumps(j.status(), separators=(',', ':'))}")
    return 0


def run() -> int:
    """main(), with a closed standard output taken as the end of the
    output, as the Python documentation's note on SIGPIPE shows: Python
    ignores SIGPIPE, so a write to a pipe that nobody reads any longer
    raises BrokenPipeError, in a print() when the output is unbuffered
    (PYTHONUNBUFFERED=1), else at the flush."""
    try:
        status = main()
        sys.stdout.flush()
    except BrokenPipeError:
        # Python flushes standard output again at exit; what is left in its
        # buffer goes to /dev/null instead of raising there.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return 1
    return status


if __name__ == "__main__":
    sys.exit(run())
