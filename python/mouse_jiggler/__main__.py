"""python3 -m mouse_jiggler: which library the binding loads, and its state.

Prints the package and the library file the loader opened, the library's
version and one status document, and exits 0. When the library cannot be
loaded it prints why on standard error and exits 1.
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


if __name__ == "__main__":
    sys.exit(main())
