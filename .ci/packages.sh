#!/usr/bin/env bash
# Builds the Debian source and binary packages from the committed HEAD in a
# scratch clone (the package build leaves obj-* and .pybuild/ behind, and
# pybuild's clean step removes a build/ directory), with Debian's usual PATH
# and nothing else from the caller's environment. Then lintian on all of
# them, an install, the binding imported by the system's python3, a C host
# built with pkg-config and one with find_package, each run with no
# variable, prefix or rpath to help it. The packages are purged and the
# clone deleted on exit, failed or not. Needs root, git and the packages'
# Build-Depends, lintian and apt.
set -euo pipefail
repo=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
[ "$(id -u)" -eq 0 ] || { echo "packages: must run as root (apt-get install)"; exit 1; }

packages=(libmouse-jiggler1 libmouse-jiggler-dev python3-mouse-jiggler libmouse-jiggler1-dbgsym)
scratch=$(mktemp -d)
src=$scratch/libmouse-jiggler

cleanup() {
  local rc=$? installed
  mapfile -t installed < <(dpkg-query -W -f '${db:Status-Abbrev} ${Package}\n' "${packages[@]}" \
                             2> /dev/null | awk '$1 != "un" { print $2 }')
  if [ "${#installed[@]}" -gt 0 ]; then
    echo "== purging ${installed[*]}"
    dpkg --purge "${installed[@]}" > /dev/null || rc=1
  fi
  rm -rf "$scratch"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start=$SECONDS
step() { echo "== $* ($((SECONDS - start)) s)"; }
debian_env=(env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$scratch/home" LANG=C.UTF-8)
mkdir "$scratch/home"

step "clone of $(git -C "$repo" rev-parse --short HEAD)"
if [ -n "$(git -C "$repo" status --porcelain --untracked-files=no)" ]; then
  echo "note: uncommitted changes in the work tree are not part of the packages"
fi
git clone --quiet --no-checkout "$repo" "$src"
git -C "$src" fetch --quiet "$repo" HEAD
git -C "$src" checkout --quiet --detach FETCH_HEAD

# The upstream tarball of the 3.0 (quilt) source package: the tree without
# debian/.
version=$(cd "$src" && dpkg-parsechangelog -S Version)
upstream=${version%-*}
git -C "$src" archive --format=tar --prefix="libmouse-jiggler-$upstream/" HEAD -- . ':(exclude)debian' |
  xz -c > "$scratch/libmouse-jiggler_$upstream.orig.tar.xz"

step "dpkg-buildpackage -S"
(cd "$src" && "${debian_env[@]}" dpkg-buildpackage -us -uc -S) > "$scratch/source.log" 2>&1 ||
  { tail -n 40 "$scratch/source.log"; echo "packages: the source package failed"; exit 1; }
step "dpkg-buildpackage -b"
(cd "$src" && "${debian_env[@]}" dpkg-buildpackage -us -uc -b) > "$scratch/binary.log" 2>&1 ||
  { tail -n 80 "$scratch/binary.log"; echo "packages: the binary packages failed"; exit 1; }
step "built files"
grep -h -e '^dpkg-deb: building package' -e '^ dpkg-genchanges' -e '^dpkg-source: info: building' \
  "$scratch/source.log" "$scratch/binary.log"
(cd "$scratch" && ls -l ./*.deb ./*.dsc ./*.changes ./*.tar.xz)

step "lintian"
(cd "$scratch" && lintian --fail-on error,warning ./*.changes ./*.dsc ./*.deb)

step "install"
apt-get install -y --no-install-recommends "$scratch"/*.deb > "$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log"; exit 1; }

# Each host runs with Debian's PATH only, from a directory with no package
# or library of ours in it.
host_dir=$scratch/hosts
mkdir "$host_dir"
in_hosts() { (cd "$host_dir" && "${debian_env[@]}" "$@"); }
no_rpath() {
  ! readelf -d "$1" | grep -E '\((RPATH|RUNPATH)\)' ||
    { echo "packages: $1 carries an rpath"; exit 1; }
}

step "the system's python3 imports the installed binding"
in_hosts /usr/bin/python3 -c '
import mouse_jiggler
j = mouse_jiggler.Jiggler()
j.start(dry_run=True, interval_s=3600)
status = j.status()
j.stop()
assert status["active"] == 1 and status["dry_run"] == 1, status
assert j.status()["active"] == 0
with open("/proc/self/maps") as maps:
    loaded = {line.split()[-1] for line in maps if "libmouse_jiggler" in line}
print(mouse_jiggler.__file__, "with", *loaded)
assert mouse_jiggler.__file__.startswith("/usr/lib/python3/dist-packages/"), mouse_jiggler.__file__
'

step "a C host built with pkg-config"
flags=$(in_hosts pkg-config --cflags --libs mouse_jiggler)
echo "pkg-config --cflags --libs mouse_jiggler: $flags"
# shellcheck disable=SC2086 # the flags are a list of words
in_hosts cc -std=c99 -Wall -Wextra -Wpedantic -Werror "$src/tests/c_api_test.c" $flags -o pc_host
no_rpath "$host_dir/pc_host"
in_hosts ./pc_host

step "a CMake host built with find_package"
in_hosts cmake -S "$src/tests/consumer" -B cmake_host -DMJ_CONSUMER_SOURCE="$src/tests/c_api_test.c" > /dev/null
in_hosts cmake --build cmake_host > /dev/null
no_rpath "$host_dir/cmake_host/consumer"
in_hosts ./cmake_host/consumer

step "packages built, checked, installed and used"
