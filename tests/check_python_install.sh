#!/usr/bin/env bash
# Installs the built tree into a scratch prefix and the Python package with
# pip into a virtual environment of PYTHON that sees the system's packages,
# offline: --no-index, and --no-build-isolation so that the system's
# flit_core builds it. Then drives the installed library through it, found
# once by the loader's search (LD_LIBRARY_PATH) and once by
# MOUSE_JIGGLER_LIBRARY. Then builds the source distribution with
# `python3 -m build`, a wheel from it with pip, checks both and their
# metadata, and installs the sdist with pip. Checks that none of it writes
# into the source tree. Exits 77 (skipped) when PYTHON lacks what this
# needs: venv with pip, flit_core or build. VERSIONS are the Python
# versions the binding supports, oldest first ("3.9 3.10 ..."), which the
# metadata must name.
#   check_python_install.sh PYTHON BUILD_DIR SOURCE_DIR SONAME VERSIONS
set -euo pipefail
python=$1
build_dir=$2
source_dir=$3
package_dir=$source_dir/python
soname=$4
versions=$5

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_CONFIG_FILE=/dev/null

skip() { echo "skipped: $*"; exit 77; }
"$python" -c 'import flit_core.buildapi' 2> /dev/null ||
  skip "$python cannot import flit_core, the package's build backend (package flit)"
"$python" -m build --version > /dev/null 2>&1 ||
  skip "$python has no build module (package python3-build)"
if ! "$python" -m venv --system-site-packages "$scratch/venv" > "$scratch/venv.log" 2>&1; then
  cat "$scratch/venv.log"
  skip "'$python -m venv' does not work here (package python3-venv)"
fi
venv_python=$scratch/venv/bin/python
"$venv_python" -m pip --version > /dev/null 2>&1 || skip "the virtual environment has no pip"
pip=("$venv_python" -m pip install --quiet --no-cache-dir --no-index --no-build-isolation)

# Every file of the package's directory with its size and time, to show at
# the end that building and installing wrote nothing there.
tree_state() { find "$package_dir" -printf '%P %s %T@\n' | LC_ALL=C sort; }
tree_state > "$scratch/tree.before"

cmake --install "$build_dir" --prefix "$scratch/prefix" > /dev/null
library=$(find "$scratch/prefix" -name "$soname")
libdir=$(dirname "$library")
real_library=$(realpath "$library")
stray=$(find "$scratch/prefix" -name '*.py')
[ -z "$stray" ] || { echo "FAILED: cmake --install put Python files into the prefix: $stray"; exit 1; }

# Runs a dry run and a refusal through the binding, then checks which
# package and which library file the process loaded, and that the
# installed distribution carries the licence.
check='
import importlib.metadata, os, sys, mouse_jiggler as mj
want_package, want_library, license_file = sys.argv[1:4]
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
dist = importlib.metadata.distribution("mouse_jiggler")
licenses = [f for f in dist.files or [] if f.name == "LICENSE" and ".dist-info" in str(f)]
with open(license_file) as f:
    assert [l.read_text() for l in licenses] == [f.read()], licenses
print("ok:", package, "with", loaded.pop(), "and", licenses[0])
'
cd "$scratch"
unset MOUSE_JIGGLER_LIBRARY LD_LIBRARY_PATH PYTHONPATH
run_checks() {
  echo "-- found by its SONAME through LD_LIBRARY_PATH"
  LD_LIBRARY_PATH="$libdir" "$venv_python" -c "$check" "$scratch/venv" "$real_library" "$source_dir/LICENSE"
  echo "-- found through MOUSE_JIGGLER_LIBRARY"
  MOUSE_JIGGLER_LIBRARY="$library" "$venv_python" -c "$check" "$scratch/venv" "$real_library" "$source_dir/LICENSE"
  echo "-- python -m mouse_jiggler"
  LD_LIBRARY_PATH="$libdir" "$venv_python" -m mouse_jiggler > "$scratch/main.out"
  cat "$scratch/main.out"
  grep -qx "library: $real_library" "$scratch/main.out" ||
    { echo "FAILED: python -m mouse_jiggler does not name $real_library"; exit 1; }
}

echo "== python/LICENSE is the project's"
cmp "$source_dir/LICENSE" "$package_dir/LICENSE"

echo "== pip install --no-index --no-build-isolation $package_dir"
"${pip[@]}" "$package_dir"
run_checks

echo "== the source distribution, by $python -m build --no-isolation --sdist"
"$python" -m build --no-isolation --sdist --outdir "$scratch/dist" "$package_dir" > "$scratch/build.log" 2>&1 ||
  { cat "$scratch/build.log"; exit 1; }
sdist=$(find "$scratch/dist" -name 'mouse_jiggler-*.tar.gz')
tar -tzf "$sdist" | sed 's|^[^/]*/||' | LC_ALL=C sort > "$scratch/sdist.list"
for member in PKG-INFO pyproject.toml README.md LICENSE NEWS.md mouse_jiggler/__init__.py \
              mouse_jiggler/__main__.py mouse_jiggler/py.typed tests/header.py tests/test_mouse_jiggler.py; do
  grep -qx "$member" "$scratch/sdist.list" || { echo "FAILED: the sdist lacks $member"; cat "$scratch/sdist.list"; exit 1; }
done

echo "== the wheel that pip builds from it, and its metadata"
"$venv_python" -m pip wheel --quiet --no-cache-dir --no-index --no-build-isolation --no-deps \
  --wheel-dir "$scratch/wheel" "$sdist"
"$venv_python" - "$(find "$scratch/wheel" -name '*.whl')" "$package_dir" "$versions" <<'EOF'
import ast, email.parser, os, re, sys, zipfile

wheel, package_dir, versions = sys.argv[1], sys.argv[2], sys.argv[3].split()
with open(os.path.join(package_dir, "mouse_jiggler", "__init__.py")) as f:
    module = ast.parse(f.read())
docstring = ast.get_docstring(module) or ""
version = next(node.value.value for node in module.body if isinstance(node, ast.Assign)
               and getattr(node.targets[0], "id", None) == "__version__")
with open(os.path.join(package_dir, "README.md")) as f:
    readme = f.read()
with open(os.path.join(package_dir, "LICENSE")) as f:
    license_text = f.read()
with open(os.path.join(package_dir, "pyproject.toml")) as f:
    mypy_version = re.search(r'(?m)^python_version = "(.*)"$', f.read())

z = zipfile.ZipFile(wheel)
names = z.namelist()
dist_info = f"mouse_jiggler-{version}.dist-info"
text = z.read(f"{dist_info}/METADATA").decode("utf-8")
md = email.parser.Parser().parsestr(text)
print(text.split("\n\n", 1)[0])
problems = []


def expect(ok, what):
    if not ok:
        problems.append(what)


expect(md["Name"] == "mouse_jiggler", f"Name: {md['Name']}")
expect(md["Version"] == version, f"Version: {md['Version']}, not __version__ {version}")
expect(md["Summary"] == docstring.splitlines()[0], f"Summary: {md['Summary']}")
expect(md["Description-Content-Type"] == "text/markdown", "the description is not markdown")
expect(md.get_payload().strip() == readme.strip(), "the description is not README.md")
expect("Typing :: Typed" in md.get_all("Classifier", []), "no Typing :: Typed classifier")
expect("mouse_jiggler/py.typed" in names, "no py.typed in the wheel")
expect("mouse_jiggler/__main__.py" in names, "no __main__.py in the wheel")
# The supported versions: the oldest is the one required and the one mypy
# checks as, and each has its classifier.
expect(md["Requires-Python"] == f">={versions[0]}",
       f"Requires-Python: {md['Requires-Python']}, the oldest supported is {versions[0]}")
expect(mypy_version is not None and mypy_version.group(1) == versions[0],
       f"mypy's python_version is not {versions[0]}")
prefix = "Programming Language :: Python :: 3."
classified = [c[len(prefix) - 2:] for c in md.get_all("Classifier", []) if c.startswith(prefix)]
expect(classified == versions, f"classifiers for Python {classified}, not {versions}")
# The description tells how to install offline.
for step in ("python3 -m venv --system-site-packages",
             "pip install --no-index --no-build-isolation ./python", "python3-mouse-jiggler"):
    expect(step in md.get_payload(), f"the description does not say {step!r}")
# A field may appear only from the Metadata-Version that defines it on.
metadata_version = tuple(int(n) for n in md["Metadata-Version"].split("."))
for field, since in (("Description-Content-Type", (2, 1)), ("Dynamic", (2, 2)),
                     ("License-Expression", (2, 4)), ("License-File", (2, 4))):
    expect(field not in md or metadata_version >= since,
           f"{field} in Metadata-Version {md['Metadata-Version']}")
# The licence: License-File entries (2.4) name files under licenses/;
# before that, flit puts LICENSE beside METADATA.
files = md.get_all("License-File") or []
paths = [f"{dist_info}/licenses/{n}" for n in files] or [f"{dist_info}/LICENSE"]
for path in paths:
    expect(path in names and z.read(path).decode("utf-8") == license_text,
           f"{path} is not python/LICENSE")
if problems:
    sys.exit("FAILED: the wheel: " + "; ".join(problems))
print("ok:", os.path.basename(wheel), "with", ", ".join(paths))
EOF

echo "== pip install of the source distribution"
"${pip[@]}" --force-reinstall "$sdist"
run_checks

echo "== nothing was written into $package_dir"
tree_state > "$scratch/tree.after"
diff "$scratch/tree.before" "$scratch/tree.after"
