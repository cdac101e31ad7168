"""Build backend for the mouse_jiggler package, standard library only.

The package is two pure-Python files, so a wheel is a zip of them with its
metadata. Building needs nothing from a package index: pip installs
./python offline, build isolation or not, into any virtual environment.

The metadata comes from pyproject.toml's [project] table; a key this
backend does not write into the metadata is refused rather than ignored.
The version is read from the package's __version__.
"""

import ast
import base64
import hashlib
import io
import os
import tarfile
import tomllib
import zipfile

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGE = "mouse_jiggler"
PACKAGE_FILES = ["__init__.py", "py.typed"]
SDIST_FILES = ["pyproject.toml", "backend/mj_build.py"] + [f"{PACKAGE}/{f}" for f in PACKAGE_FILES]
KNOWN_KEYS = {"name", "dynamic", "description", "requires-python", "license", "authors",
              "classifiers"}


def _project():
    with open(os.path.join(HERE, "pyproject.toml"), "rb") as f:
        project = tomllib.load(f)["project"]
    unknown = sorted(set(project) - KNOWN_KEYS)
    if unknown:
        raise ValueError(f"pyproject.toml: [project] keys this backend does not build: {unknown}")
    if project.get("dynamic") != ["version"]:
        raise ValueError("pyproject.toml: the version must be dynamic, read from __version__")
    return project


def _version():
    with open(os.path.join(HERE, PACKAGE, "__init__.py"), encoding="utf-8") as f:
        tree = ast.parse(f.read())
    for node in tree.body:
        if isinstance(node, ast.Assign) and any(
            isinstance(t, ast.Name) and t.id == "__version__" for t in node.targets
        ):
            return ast.literal_eval(node.value)
    raise ValueError(f"{PACKAGE}/__init__.py sets no __version__")


def _license_file():
    """LICENSE beside pyproject.toml (in an sdist) or at the repository root."""
    for path in (os.path.join(HERE, "LICENSE"), os.path.join(HERE, "..", "LICENSE")):
        if os.path.isfile(path):
            return path
    return None


def _metadata(project, version):
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {project['name']}",
        f"Version: {version}",
        f"Summary: {project['description']}",
        f"Author: {', '.join(a['name'] for a in project['authors'])}",
        f"License: {project['license']['text']}",
        f"Requires-Python: {project['requires-python']}",
    ]
    lines += [f"Classifier: {c}" for c in project["classifiers"]]
    if _license_file():
        lines.append("License-File: LICENSE")
    return "\n".join(lines) + "\n"


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def _read(path):
    with open(path, "rb") as f:
        return f.read()


def _write_wheel(wheel_directory, contents):
    """Write a wheel of the given (name, bytes) entries and its dist-info."""
    project = _project()
    version = _version()
    dist_info = f"{PACKAGE}-{version}.dist-info"
    files = list(contents)
    files.append((f"{dist_info}/METADATA", _metadata(project, version).encode()))
    files.append((f"{dist_info}/WHEEL", (
        "Wheel-Version: 1.0\nGenerator: mj_build\nRoot-Is-Purelib: true\nTag: py3-none-any\n"
    ).encode()))
    license_file = _license_file()
    if license_file:
        files.append((f"{dist_info}/LICENSE", _read(license_file)))
    record = [_record_line(name, data) for name, data in files] + [f"{dist_info}/RECORD,,"]
    files.append((f"{dist_info}/RECORD", ("\n".join(record) + "\n").encode()))

    wheel_name = f"{PACKAGE}-{version}-py3-none-any.whl"
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), "w",
                         zipfile.ZIP_DEFLATED) as wheel:
        for name, data in files:
            wheel.writestr(name, data)
    return wheel_name


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    return _write_wheel(wheel_directory, [
        (f"{PACKAGE}/{f}", _read(os.path.join(HERE, PACKAGE, f))) for f in PACKAGE_FILES
    ])


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    """`pip install -e`: a .pth file that puts this source directory on sys.path."""
    return _write_wheel(wheel_directory, [(f"{PACKAGE}.pth", (HERE + "\n").encode())])


def build_sdist(sdist_directory, config_settings=None):
    project = _project()
    version = _version()
    base = f"{PACKAGE}-{version}"
    files = [(f"{base}/{f}", _read(os.path.join(HERE, f))) for f in SDIST_FILES]
    files.append((f"{base}/PKG-INFO", _metadata(project, version).encode()))
    license_file = _license_file()
    if license_file:
        files.append((f"{base}/LICENSE", _read(license_file)))

    sdist_name = f"{base}.tar.gz"
    with tarfile.open(os.path.join(sdist_directory, sdist_name), "w:gz", format=tarfile.PAX_FORMAT) as tar:
        for name, data in files:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mode = 0o644
            tar.addfile(info, io.BytesIO(data))
    return sdist_name
