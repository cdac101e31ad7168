#!/usr/bin/env bash
# Installs the built tree into a scratch prefix and the Python package into
# a fresh virtual environment with pip (offline: --no-index), then drives
# the installed library through it, found once by the dynamic loader's
# search (LD_LIBRARY_PATH) and once by MOUSE_JIGGLER_LIBRARY; then the same
# from the package's source distribution, and from the copy that
# `cmake --install` put into the prefix. Exits 77 (skipped) when this
# Python cannot make a virtual environment with pip.
#   check_python_install.sh PYTHON BUILD_DIR SOURCE_DIR SONAME
set -euo pipefail
python=$1
build_dir=$2
source_dir=$3
soname=$4

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

if ! "$python" -m venv "$scratch/venv" > "$scratch/venv.log" 2>&1; then
  echo "skipped: '$python -m venv' does not work here (package python3-venv):"
  cat "$scratch/venv.log"
  exit 77
fi
venv_python=$scratch/venv/bin/python
if ! "$venv_python" -m pip --version > /dev/null 2>&1; then
  echo "skipped: the virtual environment has no pip"
  exit 77
fi

cmake --install "$build_dir" --prefix "$scratch/prefix" > /dev/null
library=$(find "$scratch/prefix" -name "$soname")
libdir=$(dirname "$library")

echo "== pip install --no-index $source_dir/python"
"$venv_python" -m pip install --no-index --no-cache-dir --quiet "$source_dir/python"

# Runs a dry run and a refusal through the binding, then checks which
# package and which library file the process loaded.
check='
import os, sys, mouse_jiggler as mj
want_package, want_library = sys.argv[1], sys.argv[2]
j = mj.Jiggler()
j.start(dry_run=True, interval_s=3600)
assert j.status()["active"] == 1, j.status()
j.stop()
try:
    j.nudge_now()
    raise SystemExit("a nudge without dry_run was not refused")
except mj.MouseJigglerError as e:
    assert str(e) == j.last_error != "", e
assert j.version == mj.__version__, (j.version, mj.__version__)
package = os.path.dirname(os.path.realpath(mj.__file__))
assert package.startswith(want_package), package
assert os.path.isfile(os.path.join(package, "py.typed")), package
with open("/proc/self/maps") as maps:
    loaded = {line.split()[-1] for line in maps if "libmouse_jiggler" in line}
assert loaded == {want_library}, loaded
print("ok:", package, "with", loaded.pop())
'
real_library=$(realpath "$library")
cd "$scratch"
unset MOUSE_JIGGLER_LIBRARY LD_LIBRARY_PATH PYTHONPATH

echo "== found by its SONAME through LD_LIBRARY_PATH"
LD_LIBRARY_PATH="$libdir" "$venv_python" -c "$check" "$scratch/venv" "$real_library"

echo "== found through MOUSE_JIGGLER_LIBRARY"
MOUSE_JIGGLER_LIBRARY="$library" "$venv_python" -c "$check" "$scratch/venv" "$real_library"

echo "== the metadata"
"$venv_python" -m pip show mouse_jiggler > "$scratch/show"
grep -qx "License: MIT" "$scratch/show"
grep -qx "Author: The libmouse_jiggler authors" "$scratch/show"
cmp "$source_dir/LICENSE" "$(find "$scratch/venv" -path '*/mouse_jiggler-*.dist-info/LICENSE')"

echo "== pip install of the source distribution, which builds on its own"
mkdir "$scratch/dist"
sdist=$("$python" -c 'import sys; sys.path.insert(0, sys.argv[1]); import mj_build
print(mj_build.build_sdist(sys.argv[2]))' "$source_dir/python/backend" "$scratch/dist")
"$venv_python" -m pip install --no-index --no-cache-dir --quiet --force-reinstall "$scratch/dist/$sdist"
LD_LIBRARY_PATH="$libdir" "$venv_python" -c "$check" "$scratch/venv" "$real_library"

echo "== the copy that cmake --install put into the prefix, by PYTHONPATH"
pythonpath=$(dirname "$(dirname "$(find "$scratch/prefix" -path '*/mouse_jiggler/__init__.py')")")
PYTHONPATH="$pythonpath" LD_LIBRARY_PATH="$libdir" "$python" -c "$check" "$scratch/prefix" "$real_library"
