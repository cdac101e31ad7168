#!/usr/bin/env bash
# Runs PROGRAM ARGS... when PROGRAM is a Python of VERSION that really runs
# here; else exits 77 (skipped), saying why. A pyenv shim for a version that
# is not selected exists on PATH and exits 127.
#   with_python.sh VERSION PROGRAM ARGS...
set -uo pipefail
version=$1
program=$2
shift 2
want="(${version%%.*}, ${version#*.})"
got=$("$program" -c 'import sys; print(sys.version_info[:2])' 2>&1)
status=$?
if [ "$status" -ne 0 ] || [ "$got" != "$want" ]; then
  echo "skipped: '$program' is not a Python $version that runs here: it exited $status: ${got%%$'\n'*}"
  if [ "$status" -eq 127 ]; then
    echo "(not on PATH, or a pyenv shim of a version that PYENV_VERSION or .python-version does not select)"
  fi
  exit 77
fi
echo "$program: Python $version"
exec "$program" "$@"
