#!/usr/bin/env bash
# Checks the built Debian packages: their control fields, that the runtime
# package holds only the versioned library (in the multiarch directory) and
# the development package the rest, the control files, the permissions, the
# copyright and changelog, and that a program built against the unpacked
# packages gets its dependency on the runtime package from dpkg-shlibdeps.
# Usage: check_deb.sh PACKAGES_DIR SOURCE_DIR VERSION DEB_ARCH MULTIARCH CC [FLAG...]
#        [-- EMULATOR...] (the build's C compiler, its target flags and the
#        emulator that runs its programs)
set -euo pipefail
packages=$1
source_dir=$2
version=$3
arch=$4
multiarch=$5
shift 5
cc=()
while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do cc+=("$1"); shift; done
[ "$#" -gt 0 ] && shift
emulator=("$@")
major=${version%%.*}
libdir=/usr/lib/$multiarch
rt_name=libmouse-jiggler$major
dev_name=libmouse-jiggler-dev

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# shellcheck source=tests/expect.sh
source "$(dirname "$0")/expect.sh"

runtime=$(ls "$packages/${rt_name}_${version}_$arch.deb")
dev=$(ls "$packages/${dev_name}_${version}_$arch.deb")

echo "== control fields"
expect "the architecture's triplet is $multiarch" \
  test "$(dpkg-architecture -a "$arch" -qDEB_HOST_MULTIARCH 2> /dev/null)" = "$multiarch"
for deb in "$runtime" "$dev"; do
  name=$(dpkg-deb -f "$deb" Package)
  expect "$name version" test "$(dpkg-deb -f "$deb" Version)" = "$version"
  expect "$name architecture" test "$(dpkg-deb -f "$deb" Architecture)" = "$arch"
  expect "$name is Multi-Arch: same" test "$(dpkg-deb -f "$deb" Multi-Arch)" = "same"
  expect "$name has an extended description" \
    test "$(dpkg-deb -f "$deb" Description | wc -l)" -gt 3
done
expect "runtime package name" test "$(dpkg-deb -f "$runtime" Package)" = "$rt_name"
expect "runtime depends on the C library" grep -q 'libc6' <<< "$(dpkg-deb -f "$runtime" Depends)"
expect "dev package name" test "$(dpkg-deb -f "$dev" Package)" = "$dev_name"
expect "dev depends on the exact runtime" \
  test "$(dpkg-deb -f "$dev" Depends)" = "$rt_name (= $version)"

echo "== control files"
dpkg-deb --control "$runtime" "$scratch/control-runtime"
dpkg-deb --control "$dev" "$scratch/control-dev"
control_files() { (cd "$1" && ls | tr '\n' ' '); }
expect "runtime control files are control, md5sums, shlibs, symbols, triggers" \
  test "$(control_files "$scratch/control-runtime")" = "control md5sums shlibs symbols triggers "
expect "dev control files are control and md5sums" \
  test "$(control_files "$scratch/control-dev")" = "control md5sums "
expect "the ldconfig trigger" \
  test "$(cat "$scratch/control-runtime/triggers")" = "activate-noawait ldconfig"
expect "the shlibs file" test "$(cat "$scratch/control-runtime/shlibs")" = \
  "libmouse_jiggler $major $rt_name (>= $version)"
symbols=$scratch/control-runtime/symbols
expect "the symbols file's library line" \
  test "$(head -n 1 "$symbols")" = "libmouse_jiggler.so.$major $rt_name #MINVER#"

echo "== files"
dpkg-deb -x "$runtime" "$scratch/root-runtime"
dpkg-deb -x "$dev" "$scratch/root-dev"
files() { (cd "$1" && find . \( -type f -o -type l \) | sed 's|^\./|/|' | sort); }

runtime_files=$(files "$scratch/root-runtime")
expect "runtime holds the versioned library, its SONAME link, copyright and changelog" \
  test "$runtime_files" = "$(printf '%s\n' "$libdir/libmouse_jiggler.so.$major" \
    "$libdir/libmouse_jiggler.so.$version" \
    "/usr/share/doc/$rt_name/changelog.gz" "/usr/share/doc/$rt_name/copyright")"

dev_files=$(files "$scratch/root-dev")
for f in /usr/include/mouse_jiggler.h "$libdir/libmouse_jiggler.so" \
  "$libdir/pkgconfig/mouse_jiggler.pc" \
  "$libdir/cmake/mouse_jiggler/mouse_jigglerConfig.cmake" \
  "$libdir/cmake/mouse_jiggler/mouse_jigglerConfigVersion.cmake" \
  "$libdir/cmake/mouse_jiggler/mouse_jiggler-targets.cmake" \
  "/usr/share/doc/$dev_name/README.md" "/usr/share/doc/$dev_name/copyright" \
  "/usr/share/doc/$dev_name/changelog.gz"; do
  expect "dev holds $f" grep -qx "$f" <<< "$dev_files"
done
expect "dev holds no versioned library" test -z "$(grep -E '\.so\.[0-9]' <<< "$dev_files" || true)"
expect "nothing outside the multiarch directory in /usr/lib" \
  test -z "$(grep '^/usr/lib/' <<< "$runtime_files$dev_files" | grep -v "^$libdir/" || true)"
expect "the unversioned link points at the SONAME" \
  test "$(readlink "$scratch/root-dev$libdir/libmouse_jiggler.so")" = "libmouse_jiggler.so.$major"
library=$scratch/root-runtime$libdir/libmouse_jiggler.so.$version
sections=$(readelf -S -W "$library")
for section in .debug_info .symtab .comment; do
  expect "the packaged library is stripped of $section" \
    test -z "$(grep -F " $section " <<< "$sections" || true)"
done
expect "the symbols file lists exactly the exported functions, first seen in 1.0.0" \
  test "$(sed -n 's/^ \(mj_[a-z_]*\)@Base 1\.0\.0$/\1/p' "$symbols" | sort)" = \
  "$(nm -D --defined-only "$library" | awk '$2 == "T" { print $3 }' | sort)"

# Root-owned, 0755 directories, 0644 files, and nothing group-writable
# though the packages were built under a umask that lets it through.
for deb in "$runtime" "$dev"; do
  odd=$(dpkg-deb -c "$deb" | awk '$2 != "root/root" ||
    !($1 == "drwxr-xr-x" || $1 == "-rw-r--r--" || $1 == "lrwxrwxrwx")')
  expect "$(basename "$deb"): standard owners and permissions${odd:+: $odd}" test -z "$odd"
done

echo "== copyright and changelog"
for doc in "$scratch/root-runtime/usr/share/doc/$rt_name" "$scratch/root-dev/usr/share/doc/$dev_name"; do
  expect "$doc: a DEP-5 copyright file" \
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$doc/copyright"
  expect "$doc: copyright of the authors under the MIT (Expat) licence" \
    grep -qx 'Copyright: [0-9]* The libmouse_jiggler authors' "$doc/copyright"
  # The licence text is the LICENSE file's, from its permission notice on.
  expect "$doc: the licence text is LICENSE's" test \
    "$(sed -n '/^License: Expat$/,$p' "$doc/copyright" | sed -n '/^ Permission/,$p' | sed 's/^ \.$//; s/^ //')" = \
    "$(sed -n '/^Permission/,$p' "$source_dir/LICENSE")"
  # gzip -n: no file name, a zero time stamp (bytes 4 to 7).
  expect "$doc: changelog.gz has no stored name or time stamp" \
    test "$(od -An -tx1 -j3 -N5 "$doc/changelog.gz" | tr -d ' ')" = "0000000000"
  expect "$doc: the changelog's latest entry is this version" \
    grep -q "^libmouse-jiggler ($version) " <<< "$(gzip -dc "$doc/changelog.gz" | head -n 1)"
done
expect "dev's README is the project's" cmp -s "$scratch/root-dev/usr/share/doc/$dev_name/README.md" "$source_dir/README.md"

echo "== a host program built against the packages, and dpkg-shlibdeps on it"
# Both packages unpacked into one root, the runtime package's control files
# in its DEBIAN/, where dpkg-shlibdeps looks for them (-S) without an install.
root=$scratch/root
dpkg-deb -x "$runtime" "$root"
dpkg-deb -x "$dev" "$root"
cp -r "$scratch/control-runtime" "$root/DEBIAN"
pcdir=$root$libdir/pkgconfig
flags=$(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs mouse_jiggler)
# A source tree of a downstream package "host", its program staged for
# packaging in debian/host/ (which has a DEBIAN/ of its own).
host=$scratch/host-package/debian/host/usr/bin/host
mkdir -p "$(dirname "$host")" "$scratch/host-package/debian/host/DEBIAN"
: > "$scratch/host-package/debian/control"
# shellcheck disable=SC2086 # the flags are a list of words
"${cc[@]}" -std=c99 -Wall -Wextra -Wpedantic -Werror "$source_dir/tests/c_api_test.c" $flags -o "$host"
expect "the host program runs against the packaged library" \
  env LD_LIBRARY_PATH="$root$libdir" "${emulator[@]}" "$host"

shlibdeps() { # shlibdeps: the dependencies dpkg-shlibdeps finds for the host
  (cd "$scratch/host-package" &&
    dpkg-shlibdeps -O -S"$root" -l"$root$libdir" debian/host/usr/bin/host 2> "$scratch/shlibdeps.log")
  cat "$scratch/shlibdeps.log" >&2
}
depends=$(shlibdeps)
echo "$depends"
expect "dpkg-shlibdeps gives a dependency on $rt_name (>= 1.0.0)" \
  grep -q "[=,] *$rt_name (>= 1\.0\.0)\(,\|$\)" <<< "$depends"
expect "dpkg-shlibdeps warns about nothing" test ! -s "$scratch/shlibdeps.log"
# Without the shlibs file the dependency must come from the symbols file.
rm "$root/DEBIAN/shlibs"
expect "the symbols file alone gives the dependency" \
  grep -q "[=,] *$rt_name (>= 1\.0\.0)\(,\|$\)" <<< "$(shlibdeps)"

[ "$fail" -eq 0 ] && echo "packages $(basename "$runtime") and $(basename "$dev") as expected"
exit "$fail"
